// Textes de la section de post-traitement (settings.postProcessing).
import type postProcessingEn from "./PostProcessingSettings.en";

const postProcessing: typeof postProcessingEn = {
  actions: {
    description: "Appuyez sur Ctrl et un chiffre pendant la dictée pour lancer une action sur votre récap.",
    noActions: "Aucune action configurée pour le moment.",
    createFirst: "Choisissez un emplacement vide pour créer votre première action.",
    teamTemplates: "Templates d'équipe",
    unavailable: "Les actions demandent le fournisseur IA du service de compte, que cette version n'a pas : elles ne sont pas disponibles ici.",
    addAction: "Ajouter une action",
    editAction: "Modifier l'action",
    namePlaceholder: "ex. Note CRM",
    promptPlaceholder: "Décrivez ce que l'action doit faire de votre dictée...",
    promptTip: "Astuce : écrivez ${output} là où le texte dicté doit aller.",
    templates: {
      candidateNote: { description: "Transforme un récap d'appel en note CRM avec les prochaines étapes." },
      emailCandidate: { description: "Transforme un récap d'appel en relance professionnelle." },
      linkedinMessage: { description: "Crée un court message prospect ou client à partir d'un brief dicté." },
      clientSummary: { description: "Prépare un résumé concis du compte ou du client." },
      cleanup: { description: "Nettoie la dictée sans en changer le sens." },
    },
  },
  modelPicker: {
    cloudActive: "Quillora Cloud actif",
  },
};

export default postProcessing;
