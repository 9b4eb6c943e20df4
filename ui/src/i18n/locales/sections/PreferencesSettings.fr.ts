import type preferencesSettingsEn from "./PreferencesSettings.en";

// Textes français de la section des réglages (settings.general, settings.advanced).
const preferencesSettings: typeof preferencesSettingsEn = {
  page: {
    header: "Paramètres",
    groups: { general: "Général", dictation: "Dictée", data: "Données et confidentialité", support: "Assistance et maintenance", reset: "Réinitialisation" },
    appLanguage: { title: "Langue de l'application", description: "Change la langue de l'interface de Quillora. Un redémarrage est nécessaire pour l'appliquer partout." },
    launchAtStartup: { title: "Lancer au démarrage", description: "Démarre Quillora en arrière-plan à l'ouverture de votre session." },
    recordingOverlay: { title: "Indicateur d'enregistrement", description: "Affiche un petit indicateur d'état pendant la dictée." },
    spokenLanguage: { title: "Langue parlée", description: "La détection auto reconnaît la langue automatiquement." },
    languages: { auto: "Détection auto", en: "Anglais", fr: "Français" },
    customWords: { title: "Vocabulaire personnalisé", description: "Quillora corrige les mots proches pour qu'ils correspondent à votre liste." },
    cloud: { title: "Quillora Cloud", active: "Actif", inactive: "Inactif", description: "Post-traitement par IA sur nos serveurs : reformuler, ponctuer et corriger." },
    transcribeFile: { title: "Transcrire un fichier", description: "Importez un fichier WAV ou FLAC et copiez sa transcription." },
    exportData: { title: "Exporter mes données", description: "Téléchargez toutes vos transcriptions en TXT, CSV, Markdown ou JSON." },
    localTranscription: { title: "Transcription locale/hors ligne", description: "À ouvrir seulement pour la confidentialité, l'usage hors ligne ou l'assistance." },
    troubleshooting: { title: "Aide au dépannage", description: "Ouvre une page de détails utiles si vous devez signaler un problème.", open: "Ouvrir" },
    supportLog: { title: "Journal d'assistance", description: "À activer seulement si l'assistance vous le demande. Laissez-le désactivé en temps normal." },
    clearHistory: { title: "Effacer tout l'historique", description: "Supprime toutes les transcriptions, les fichiers audio et les statistiques." },
    resetSettings: {
      title: "Réinitialiser les paramètres",
      description: "Rétablit tous les paramètres par défaut. Vos profils ne sont pas touchés.",
      button: "Réinitialiser",
      confirm: "Rétablir tous les paramètres par défaut ?",
    },
    updateFailed: "Le paramètre n'a pas pu être modifié.",
  },
  engine: {
    title: "Moteur de transcription",
    cloudDescription: "Quillora Cloud est la voie par défaut, pour la qualité. Le mode local ne sert qu'à la confidentialité, à l'usage hors ligne ou à des exigences client particulières.",
    cloudIncluded: "Inclus avec le compte, sans clé d'API à fournir",
    local: "Sur cet ordinateur",
    cloudNoteTitle: "Voie cloud",
    cloudNote: "L'audio est transcrit sur les serveurs de Quillora avec le compte connecté. Les clés des fournisseurs et le choix des modèles restent côté serveur.",
    keepLocal: "Ne gardez le mode local installé que si vous avez besoin d'un recours hors ligne ou privé.",
    download: "Télécharger le modèle local",
    uninstall: "Désinstaller le modèle local",
    confirm: "Confirmer",
    notInstalled: "Modèle local pas encore installé",
    preparing: "Préparation du modèle local... {{progress}}",
    ready: "Prêt",
    megabytes: "{{value}} Mo",
    gigabytes: "{{value}} Go",
    decimalPoint: ",",
  },
  general: {
    language: {
      title: "Langue",
      description: "La langue dans laquelle vous dictez. Auto la détecte à chaque dictée.",
      searchPlaceholder: "Rechercher une langue...",
      noResults: "Aucune langue trouvée",
    },
  },
  advanced: {
    customWords: {
      title: "Mots personnalisés",
      description: "Noms, marques et termes que Quillora doit écrire à votre façon.",
      placeholder: "Ajouter un mot",
      add: "Ajouter",
      duplicate: "« {{word}} » existe déjà",
    },
  },
  keepRecordings: {
    title: "Conserver les enregistrements",
    description: "Garde l'audio de chaque dictée avec son entrée d'historique, pour pouvoir la réécouter.",
  },
  keyringUnavailable: {
    title: "Trousseau indisponible",
    description:
      "Le trousseau du système n'a pas répondu : votre connexion et vos clés d'API ne peuvent être ni lues ni enregistrées jusqu'au redémarrage de Quillora. Démarrez ou déverrouillez le trousseau, puis redémarrez Quillora.",
  },
  localEngine: {
    groupDescription: "Comment cette version dicte : le modèle vocal de cet ordinateur, sans rien envoyer ailleurs.",
    description: "Cette version dicte avec le moteur local : vos mots sont reconnus sur cet ordinateur.",
    notePath: "Chemin local",
    note: "L'audio est transcrit sur cet ordinateur par le modèle vocal local ; rien n'en sort.",
    onlyEngine: "Le moteur local est celui avec lequel cette version dicte.",
  },
};

export default preferencesSettings;
