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
    newAction: "Nouvelle action",
    copyName: "{{name}} (copie)",
    enableCloud: "Activez Quillora Cloud dans les paramètres.",
    editor: { key: "Touche", name: "Nom", prompt: "Consigne", save: "Enregistrer" },
    templates: {
      candidateNote: {
        description: "Transforme un récap d'appel en note CRM avec les prochaines étapes.",
        badge: "Note CRM",
        sample: "Appel avec Claire de Nordvik, budget validé, elle veut une démo jeudi avec son équipe achats.",
        output1: "Contact : Claire, Nordvik",
        output2: "Budget : validé",
        output3: "Prochaine étape : démo jeudi avec les achats",
      },
      emailCandidate: {
        description: "Transforme un récap d'appel en relance professionnelle.",
        sample: "Relance Marc, merci pour l'échange, envoie-lui la proposition et propose un point mardi.",
        output1: "Bonjour Marc,",
        output2: "Merci pour notre échange. Vous trouverez la proposition ci-jointe.",
        output3: "Seriez-vous disponible mardi pour en parler ?",
      },
      linkedinMessage: {
        description: "Crée un court message prospect ou client à partir d'un brief dicté.",
        sample: "Message court pour Julie chez Altamir, on a aidé une équipe similaire à gagner deux heures par jour.",
        output1: "Bonjour Julie,",
        output2: "Nous avons aidé une équipe proche de la vôtre à gagner deux heures par jour.",
        output3: "Un échange de 15 minutes cette semaine ?",
      },
      clientSummary: {
        description: "Prépare un résumé concis du compte ou du client.",
        sample: "Résumé du compte Brevalis, trois sites, renouvellement en mars, le support est leur priorité.",
        output1: "Compte : Brevalis (3 sites)",
        output2: "Renouvellement : mars",
        output3: "Priorité : qualité du support",
      },
      cleanup: {
        description: "Nettoie la dictée sans en changer le sens.",
        sample: "euh donc on se voit demain enfin mercredi pour valider le devis et euh tu envoies le planning",
        output1: "On se voit mercredi",
        output2: "pour valider le devis.",
        output3: "Tu envoies le planning.",
      },
    },
  },
  modelPicker: {
    cloudActive: "Quillora Cloud actif",
  },
};

export default postProcessing;
