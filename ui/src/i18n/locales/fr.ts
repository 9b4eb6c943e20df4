import preferencesSettingsFr from "./sections/PreferencesSettings.fr";
import diagnosticsSettingsFr from "./sections/DiagnosticsSettings.fr";
import type { TranslationTable } from "./en";
import historySettingsFr from "./sections/HistorySettings.fr";
import postProcessingSettingsFr from "./sections/PostProcessingSettings.fr";
import dictationSettingsFr from "./sections/DictationSettings.fr";
import { STARTUP_TEXTS } from "./startup";

// French texts, loaded the first time French is needed.
const fr: TranslationTable = {
  common: {
    loading: "Chargement...",
    retry: "Réessayer",
    cancel: "Annuler",
    close: "Fermer",
    notifications: "Notifications",
    delete: "Supprimer",
    reset: "Réinitialiser",
    duplicate: "Dupliquer",
    moreInformation: "Plus d'informations",
  },
  onboarding: {
    firstRunTitle: "Préparation de la dictée",
    firstRunSubtitle: "Installation locale unique (~478 Mo)",
    firstRun: {
      lastStep: "C'est la dernière étape avant de pouvoir dicter.",
      statusConnecting: "Connexion...",
      statusStarting: "Démarrage du téléchargement...",
      statusPreparing: "Préparation du modèle...",
      statusStalled: "bloqué : aucune donnée depuis {{seconds}} s",
      errorActivateFailed: "Le modèle n'a pas pu être activé. Réessayez.",
      errorDownloadFailed: "Le téléchargement n'a pas pu démarrer. Vérifiez votre connexion.",
    },
    firstUse: {
      steps: { setup: "Profil", permissions: "Autorisations", shortcut: "Raccourci", install: "Installation", ready: "Prêt" },
      continue: "Continuer",
      back: "Retour",
      progress: "Progression de la configuration",
      setup: {
        title: "Comment travailles-tu ?",
        continue: "Continuer",
        solo: { tag: "Individuel", title: "Seul", description: "Des récaps pour tes propres appels.", highlights: { one: "Récaps rapides", two: "Ton vocabulaire", three: "Privé par défaut" } },
        agency: { tag: "Équipe", title: "En équipe", description: "Des récaps partagés avec ton espace.", highlights: { one: "Vocabulaire partagé", two: "Extraits partagés", three: "Mêmes sorties pour tous" } },
      },
      permissions: {
        title: "Autorisations",
        mic: "Autoriser le microphone",
        paste: "Autoriser le collage",
        shortcut: "Activer le raccourci",
        checking: "Vérification...",
        granted: "Accordé",
      },
      shortcut: {
        title: "Ton raccourci de dictée",
        custom: "Personnalisé",
        recommended: "Recommandé",
        capturing: "Appuie sur tes touches...",
        conflict: "Ce raccourci est déjà utilisé par une autre action.",
        useDefault: "Utiliser le raccourci par défaut",
        tryIt: "Essayer",
      },
      install: {
        title: "Modèle de dictée locale",
        ready: "Le modèle est prêt.",
        byHand: "Cette version ne peut pas télécharger le modèle. Installez-le à la main comme l'explique le README (\u00ab Installing the speech model by hand \u00bb), puis dictez ; vous pouvez continuer dès maintenant.",
      },
      ready: {
        title: "Tout est prêt",
        path: "Profil",
        shortcut: "Raccourci",
        enter: "Entrer dans Quillora",
        saving: "Enregistrement du raccourci...",
        saveError: "Le raccourci n'a pas pu être enregistré. Réessayez.",
        pathLine: "Profil : {{path}}",
        shortcutLine: "Raccourci : {{shortcut}}",
      },
    },
  },
  titleBar: {
    toggleSidebar: "Afficher ou masquer la barre latérale",
    minimize: "Réduire",
    maximize: "Agrandir",
    close: "Fermer",
  },
  contextMenu: {
    copy: "Copier",
    cut: "Couper",
    paste: "Coller",
    selectAll: "Tout sélectionner",
  },
  sidebar: {
    dictee: "Récap d'appel",
    postProcessing: "Sorties CRM",
    history: "Récaps passés",
    settings: "Paramètres",
    debug: "Assistance",
    navigation: "Rubriques",
  },
  home: {
    readiness: {
      ready: "La dictée peut démarrer maintenant.",
      noModel: "La dictée ne peut pas encore démarrer : aucun modèle vocal n'est installé. Installez-le à la main comme l'explique le README (\u00ab Installing the speech model by hand \u00bb).",
      modelLoading: "Le modèle vocal se charge ; la dictée pourra démarrer dans un instant.",
      microphonePreparing: "Le microphone se prépare ; la dictée pourra démarrer dans un instant.",
      microphoneMissing: "La dictée ne peut pas démarrer : aucun microphone n'est utilisable. Vérifiez le microphone ci-dessous.",
      modelError: "La dictée ne peut pas démarrer : le modèle vocal choisi est introuvable.",
    },
  },
  overlay: {
    heading: "Dictée",
    pasteSuccess: "Texte collé ✓",
    transcribing: "Transcription...",
    processing: "Traitement...",
    cancelConfirm: "Échap encore pour annuler",
    cancelRecording: "Annuler l'enregistrement",
    speechModelMissing: "Aucun modèle vocal installé \u2014 voir le README",
    actionNeedsAccount: "Ctrl+{{key}} indisponible : pas de service de compte",
    actionNoProvider: "Ctrl+{{key}} indisponible : aucun fournisseur IA",
    microphoneLost: "Micro perdu \u2014 dictée conservée",
    storageFull: "Non gardée dans l'historique : plus de place dans {{folder}}",
    // La pastille d'une dictée en pause, et d'une dictée qui vient d'être annulée.
    paused: "En pause",
    cancelled: "Annulée",
    a11y: {
      recording: "Enregistrement en cours",
      transcribing: "Transcription en cours",
    },
  },
  auth: {
    showPassword: "Afficher le mot de passe",
    hidePassword: "Masquer le mot de passe",
    showConfirmation: "Afficher la confirmation",
    hideConfirmation: "Masquer la confirmation",
    sessionExpired: "Votre session a expiré. Reconnectez-vous pour continuer.",
    confirmPassword: "Confirmer le mot de passe",
    errors: {
      passwordsDoNotMatch: "Les mots de passe ne correspondent pas.",
    },
    logout: "Se déconnecter",
    unavailable: "Indisponible : cette version n'a pas de service de compte.",
  },
  errors: {
    userFacing: {
      generic: "Un problème est survenu. Réessayez dans un instant.",
      aiProviderMissing: "Activez Quillora Cloud ou configurez un modèle IA dans Actions pour utiliser cette action.",
      emptySource: "Ajoutez d'abord du contenu ou une transcription avant de lancer cette action.",
      itemMissing: "Cet élément n'existe plus. Rechargez la liste et réessayez.",
      aiActionFailed: "L'action IA n'a pas pu aboutir. Vérifiez votre configuration puis réessayez.",
      network: "Connexion impossible. Vérifiez internet, puis réessayez.",
      microphone: "Quillora n'arrive pas à utiliser le microphone. Vérifiez l'autorisation et le micro sélectionné.",
      model: "La dictée n'a pas pu être préparée. Vérifiez votre connexion et réessayez.",
      agent: "L'assistant n'a pas pu répondre. Réessayez dans un instant.",
      modelExtraction: "Le modèle a été téléchargé mais n'a pas pu être décompressé. Réessayez, ou installez-le à la main comme l'explique le README.",
      pasteNotTaken: "La fenêtre n'a pas pris le raccourci de collage",
      pasteTargetGone: "La fenêtre où coller a disparu ou a perdu le focus",
      pasteBusy: "Un autre collage était encore en cours",
      pasteShuttingDown: "Quillora était en train de se fermer",
      pasteClipboardUnwritable: "Le presse-papiers n'a pas pu être écrit",
      pasteNotTyped: "Le texte n'a pas pu être saisi dans la fenêtre",
      pasteKeysNotSent: "Les touches de collage n'ont pas pu être envoyées",
      pasteScriptMissing: "Aucun script de collage n'est défini dans les paramètres",
      pasteScriptFailed: "Le script de collage a échoué",
    },
    actionable: {
      noModelLoaded: "Aucun modèle n'est chargé. Ouvrez les paramètres et téléchargez le modèle de dictée locale.",
      speechModelMissing:
        "Aucun modèle vocal n'est installé. Placez les fichiers de {{model}} dans {{folder}} (voir « Installing the speech model by hand » dans le README), puis dictez à nouveau.",
      speechModelMissingAnywhere: "Aucun modèle vocal n'est installé. Voir « Installing the speech model by hand » dans le README.",
      microphoneUnavailable: "Impossible d'accéder au microphone. Vérifiez les réglages audio du système.",
      audioCaptureFailed: "La capture audio a échoué. Essayez un autre microphone dans les paramètres.",
      outOfMemory: "Mémoire insuffisante. Fermez d'autres applications et réessayez.",
      recordingsUnwritable:
        "Les enregistrements ne peuvent pas être sauvegardés : le dossier des enregistrements n'est pas accessible en écriture. Vos dictées restent dans l'historique, sans leur audio.",
      generic: "{{detail}}",
      unknownPasteReason: "Le texte n'a pas pu être collé.",
      clipboardFormatsLost: "Collé ; impossible de rétablir {{kinds}} de votre presse-papiers.",
      clipboardOverLimit: "Collé ; votre presse-papiers était trop volumineux, seul son texte a été rétabli.",
      clipboardKindImage: "l'image",
      clipboardKindFormatting: "la mise en forme",
      clipboardKindFiles: "la liste de fichiers copiés",
      clipboardKindText: "le texte",
      clipboardKindOther: "le reste du contenu",
      clipboardKindsJoin: "{{first}} et {{last}}",
      microphoneLost: "Le microphone a été perdu pendant la dictée ; la dictée a été conservée.",
      microphoneLostIdle: "Le microphone a été perdu. Vérifiez qu'il est branché, ou choisissez-en un autre dans les paramètres.",
      shortcutPressedBeforeReady: "Le raccourci a été pressé avant que Quillora soit prêt ; pressez-le de nouveau pour dicter.",
      storageFull:
        "Plus de place dans {{folder}} : vos dictées sont collées mais ne sont plus gardées dans l'historique tant que de la place n'est pas libérée.",
      cloudTranscriptionFailed: "Quillora Cloud n'a pas pu transcrire sur cet ordinateur. Vérifiez la connexion à votre compte et l'accès à internet, puis réessayez.",
      microphonePermissionDenied: "L'accès au microphone est bloqué. Autorisez Quillora dans les réglages de confidentialité du système, puis réessayez.",
      noSpeechDetected: "Aucune parole exploitable n'a été détectée. Réessayez un peu plus près du microphone, ou vérifiez l'entrée sélectionnée.",
      audioCapturedEmptyTranscript:
        "Le microphone a capté du son, mais le modèle n'a rendu aucun texte. Réessayez avec une phrase plus courte, ou passez à un modèle plus précis.",
      transcriptionPartial: "Seule une partie de la dictée a pu être récupérée. Essayez une phrase plus courte ou passez à un modèle plus précis.",
      transcriptionPartialRecovered: "Quillora a récupéré une dictée partielle depuis l'aperçu en direct. Vérifiez le texte collé avant de continuer.",
      noSpeechRecoveredFromPreview: "Quillora a récupéré du texte depuis l'aperçu en direct masqué. Vérifiez le texte collé avant de continuer.",
    },
    actions: {
      openMicrophoneSettings: "Ouvrir les réglages du microphone",
      openDictationSettings: "Vérifier le microphone",
      openPasteSettings: "Ouvrir les réglages de collage",
    },
  },
  hints: {
    runtime: {
      noSpeechDetected: "Astuce : si cela se répète, vérifiez le microphone sélectionné et essayez une courte phrase près du micro.",
      audioCapturedEmptyTranscript: "Astuce : Quillora a entendu du son ; si cela se répète, essayez une phrase plus courte ou un modèle plus précis.",
      micNotFound: "Astuce : choisissez à nouveau votre microphone dans les paramètres, surtout après avoir débranché ou rebranché un appareil.",
      micOpenFailed: "Astuce : une autre application utilise peut-être le microphone. Fermez les applications de réunion ou d'enregistrement, puis réessayez.",
      micPermissionDenied: "Astuce : ouvrez les réglages de confidentialité du système et autorisez Quillora à utiliser le microphone.",
      transcriptionPartial: "Astuce : des résultats partiels répétés s'améliorent souvent avec des dictées plus courtes ou un modèle de qualité.",
      pasteFailed: "Astuce : si le collage échoue souvent dans cette application, essayez une autre méthode de collage dans les paramètres.",
    },
  },
  warnings: {
    pasteFailed: "Échec du collage",
    pasteFailedCopied: "Échec du collage — texte copié",
    pasteFailedDesc: "{{reason}} — le texte est dans l'historique ; le presse-papiers n'a pas été modifié.",
    pasteFailedDescCopied: "{{reason}} — le texte est dans l'historique et dans le presse-papiers.",
    pasteFailedKept: "{{reason}} — le texte est conservé dans l'historique.",
    copyText: "Copier",
    textCopied: "Texte copié",
    runtimeIssue: "Problème de transcription",
    runtimeFailure: "La transcription a échoué",
    microphoneLost: "Microphone perdu",
    clipboardNotRestored: "Collé — presse-papiers pas entièrement rétabli",
    shortcutNotTaken: "Raccourci non pris en compte",
    storageFullTitle: "Historique non enregistré",
  },
  commandMode: {
    recording: "Écoute de la commande… {{count}} s",
    processing: "Exécution de la commande…",
    errorTitle: "La commande a échoué",
  },
  whisperMode: {
    errorTitle: "Le mode chuchoté a échoué",
  },
  error: {
    boundary: {
      sectionMessage: "Une erreur est survenue",
      retry: "Réessayer",
    },
  },
  appLanguage: {
    label: "Langue de l'interface",
    description: "La langue des fenêtres de Quillora.",
  },
  noTray: {
    minimisedTitle: "Quillora est toujours actif",
    minimisedDescription:
      "Sans icône dans la zone de notification pour la rouvrir, la fenêtre a été réduite au lieu d'être masquée. Quillora reste actif pour votre raccourci de dictée.",
  },
  // The start-up's texts, shared with the main page's start (startup.ts).
  bootstrap: STARTUP_TEXTS.fr,
  // A language-model answer set aside: the pill's words, the notice's title and reasons.
  answerGuard: {
    pill: "Réponse de l'IA écartée \u2014 vos mots ont été collés",
    title: "Réponse de l'IA écartée",
    refused:
      "L'IA a refusé ou s'est excusée au lieu de nettoyer votre dictée\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique.",
    withoutDictation:
      "La réponse de l'IA ne contenait aucun de vos mots\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique.",
    droppedWords:
      "La réponse de l'IA omettait des mots que vous avez dits («\u00a0{{words}}\u00a0»)\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique.",
    inventedFacts:
      "La réponse de l'IA ajoutait des nombres que vous n'avez pas dits («\u00a0{{words}}\u00a0»)\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique.",
    addedContent:
      "La réponse de l'IA ajoutait des mots de son cru («\u00a0{{words}}\u00a0»)\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique.",
    otherLanguage:
      "L'IA a répondu dans une autre langue que celle que vous parliez\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique.",
  },
  settings: {
    ...preferencesSettingsFr,
    debug: diagnosticsSettingsFr,
    history: historySettingsFr,
    postProcessing: postProcessingSettingsFr,
    dictation: dictationSettingsFr,
  },
  // Trying the dictation shortcut during onboarding.
  agentPanel: {
    title: "Assistant IA",
    thinking: "Réflexion\u2026",
    copy: "Copier",
    copied: "Copié\u00a0!",
    dismiss: "Ignorer",
  },
  shortcutTry: {
    waiting: "Appuyez maintenant sur {{keys}}.",
    missed: "C’était {{pressed}}. Appuyez sur {{keys}}.",
    heard: "Entendu : {{keys}}",
    stop: "Arrêter",
  },
  // The home's notice while no speech model is installed.
  homeModel: {
    title: "Aucun modèle vocal installé",
    body: "La dictée démarre dès que les fichiers du modèle vocal sont dans ce dossier (voir \u00ab\u00a0Installing the speech model by hand\u00a0\u00bb dans le README)\u00a0:",
    unusableTitle: "Les fichiers du modèle vocal sont inutilisables",
    unusableBody: "Placez les fichiers du modèle lui-même dans ce dossier, comme l'indique \u00ab\u00a0Installing the speech model by hand\u00a0\u00bb dans le README\u00a0:",
    open: "Ouvrir le dossier",
    openFailed: "Le dossier n'a pas pu être ouvert. Ouvrez-le depuis votre gestionnaire de fichiers.",
  },
  modelLoad: {
    home: "La dictée ne peut pas démarrer\u202f: le modèle vocal ne peut pas être chargé. {{reason}}.",
    notice: "Le modèle vocal ne peut pas être chargé\u202f: {{reason}}.",
    pill: "Modèle inutilisable\u202f: {{file}}",
    pillNoFile: "Le modèle vocal ne se charge pas",
    notRegular: "{{file}} n'est pas un fichier ordinaire",
    link: "{{file}} est un lien, pas un fichier ordinaire",
    tooLarge: "{{file}} dépasse les {{limit}} permis ({{size}})",
    mebibytes: "{{value}}\u00a0Mio",
    bytes: "{{value}}\u00a0octets",
    decimalPoint: ",",
  },
  // The tray's copy with nothing to copy, a dictation made while Quillora's own window had
  // the focus, and an export format that cannot be written.
  controlNotices: {
    nothingToCopyTitle: "Rien à copier pour l'instant",
    nothingToCopyDescription: "L'historique est vide : dictez d'abord quelque chose, puis copiez-le depuis la zone de notification.",
    ownWindowTitle: "Non collé : la fenêtre de Quillora avait le focus",
    ownWindowReason: "Cliquez dans la fenêtre où écrire avant de dicter",
    exportFormatRefused: "Ce format d'export n'est pas disponible. Choisissez-en un autre.",
  },
};

export default fr;
