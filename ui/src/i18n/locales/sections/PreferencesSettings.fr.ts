import type preferencesSettingsEn from "./PreferencesSettings.en";

// Textes français de la section des réglages (settings.general, settings.advanced).
const preferencesSettings: typeof preferencesSettingsEn = {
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
