import { describe, expect, it, vi } from "vitest";
import { createLocalisation, type TableLoader } from "./index";
import { actionableText, RUNTIME_TITLES } from "./runtimeErrors";
import fr from "./locales/fr";

// The messages the backend tells a set-aside answer with (llm/answer_guard.cpp).
const TAIL = "your words were pasted as you said them, and its answer is in the history.";
const DROPPED = `The language model's answer left out words you said (\u201cAcme\u201d, \u201cBerlin\u201d): ${TAIL}`;
const INVENTED = `The language model's answer added numbers you did not say (\u201c12\u201d): ${TAIL}`;
const ADDED = `The language model's answer added words of its own (\u201cSure! Here is the cleaned-up version:\u201d): ${TAIL}`;

async function translator(language: string) {
  const loc = createLocalisation({
    loaders: { fr: vi.fn<TableLoader>(async () => ({ default: fr })) },
    document,
    invoke: vi.fn(async () => ({ app_language: language })),
    bridgePresent: () => true,
    logger: { warn: vi.fn() },
  });
  await loc.changeAppLanguage(language);
  return loc.t;
}

describe("a set-aside answer's notice", () => {
  it.each([
    ["en", "LLM_ANSWER_DROPPED_WORDS", DROPPED, "The AI's answer left out words you said (\u201cAcme, Berlin\u201d): your words were pasted as you said them; its answer is in the history."],
    ["fr", "LLM_ANSWER_DROPPED_WORDS", DROPPED, "La réponse de l'IA omettait des mots que vous avez dits («\u00a0Acme, Berlin\u00a0»)\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique."],
    ["fr", "LLM_ANSWER_INVENTED_FACTS", INVENTED, "La réponse de l'IA ajoutait des nombres que vous n'avez pas dits («\u00a012\u00a0»)\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique."],
    ["fr", "LLM_ANSWER_REFUSED", "x", fr.answerGuard.refused],
    ["fr", "LLM_ANSWER_WITHOUT_DICTATION", "x", fr.answerGuard.withoutDictation],
    ["en", "LLM_ANSWER_ADDED_CONTENT", ADDED, "The AI's answer added words of its own (\u201cSure! Here is the cleaned-up version:\u201d): your words were pasted as you said them; its answer is in the history."],
    ["fr", "LLM_ANSWER_ADDED_CONTENT", ADDED, "La réponse de l'IA ajoutait des mots de son cru («\u00a0Sure! Here is the cleaned-up version:\u00a0»)\u00a0: vos mots ont été collés tels que vous les avez dits\u00a0; sa réponse est dans l'historique."],
    ["en", "LLM_ANSWER_OTHER_LANGUAGE", "x", "The AI answered in another language than the one you spoke: your words were pasted as you said them; its answer is in the history."],
  ])("%s %s says why in the page's language", async (language, code, message, want) => {
    const t = await translator(language);
    expect(actionableText(t, code, message, "shown text")).toBe(want);
    const title = RUNTIME_TITLES[code.toLowerCase()];
    expect(t(title.key, { defaultValue: title.defaultText })).toBe(language === "fr" ? fr.answerGuard.title : "AI answer not used");
  });
});
