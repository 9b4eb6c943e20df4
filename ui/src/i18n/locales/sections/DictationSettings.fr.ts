import type dictationSettingsEn from "./DictationSettings.en";

// Textes français de la section de dictée (settings.dictation).
const dictationSettings: typeof dictationSettingsEn = {
  hero: {
    status: "Après l'appel",
    title: "Dictez un bref récap d'appel,",
    titleEm: "obtenez notes CRM et relance",
    lead: "Après un appel commercial ou client, appuyez sur le raccourci et parlez 20 secondes. Quillora prépare la note CRM, les prochaines étapes et le texte de relance, prêts à coller.",
    pressAfterCall: "Après l'appel, appuyez sur",
    stepClick: "1. Cliquez dans le CRM ou l'e-mail",
    stepPress: "2. Appuyez sur le raccourci",
    stepSay: "3. Dictez le récap",
    example: "\u00ab\u00a0Appel avec Léa de Brightwave\u00a0: budget validé, elle veut une démo jeudi avec les achats, envoyer la grille tarifaire aujourd'hui.\u00a0\u00bb",
    checkMic: "Tester le micro",
    stopMicTest: "Arrêter le test du micro",
    seeOutputs: "Voir les sorties CRM",
    input: "Entrée",
    level: "Niveau",
  },
  tabs: {
    setup: "Réglages du récap",
    terms: "Noms et termes",
  },
  shortcutGroup: {
    title: "Raccourci et collage",
    shortcut: "Raccourci de récap",
    shortcutDescription: "Appuyez après un appel pour saisir votre récap au curseur.",
    changeShortcut: "Cliquez pour changer le raccourci",
    autoInsert: "Insérer au curseur",
    autoInsertDescription: "Le texte transcrit est collé là où vous écrivez. Désactivez pour le copier dans le presse-papiers.",
  },
  microphone: {
    title: "Microphone",
    test: "Tester \u2192",
    stop: "Arrêter \u2192",
    input: "Entrée audio",
    detected: "{{microphone}} \u2014 détecté automatiquement.",
    systemDefault: "Par défaut",
    defaultMicrophone: "Micro par défaut",
    unknownMicrophone: "Micro",
    defaultMark: "{{name}} (par défaut)",
  },
  startMethod: {
    title: "Mode de démarrage",
    toggle: "Bascule",
    push_to_talk: "Appuyer pour parler",
    always_on: "Toujours actif",
  },
  spokenLanguage: {
    title: "Langue parlée",
    description: "Quillora peut la détecter automatiquement, ou s'en tenir à une langue.",
    auto: "Détection auto",
    en: "Anglais",
    fr: "Français",
  },
  outputs: {
    title: "Sorties après l'appel",
    description: "Transformez un récap en note CRM, prochaines étapes, e-mail de relance ou compte rendu client soigné.",
    open: "Ouvrir les actions CRM",
  },
  replacements: {
    title: "Mes remplacements",
    manageAll: "Tout gérer \u2192",
    empty: "Aucun remplacement pour l'instant. Ajoutez des noms propres, des sigles ou des corrections.",
    heard: "Quillora entend...",
    replaceWith: "Remplacer par...",
    add: "Ajouter",
    bothRequired: "Les deux champs sont requis.",
    addFailed: "Erreur lors de l'ajout.",
  },
  holdShort: "Tenir",
  level: {
    low: "Faible",
    good: "Bon",
    high: "Fort",
    unavailable: "Indisponible",
    unknown: "Inconnu",
  },
  // Ce que fait chaque méthode de démarrage, dit sur sa carte.
  methods: {
    toggle: "Appuyez une fois pour démarrer, une seconde fois pour arrêter.",
    push_to_talk: "Maintenez le raccourci, relâchez pour arrêter.",
    always_on: "Le micro reste ouvert entre les dictées ; appuyez une fois pour démarrer, une seconde fois pour arrêter.",
  },
};

export default dictationSettings;
