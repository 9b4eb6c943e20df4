import { describe, expect, it } from "vitest";
import { accountServiceAddress } from "./serviceAddress";

const FALLBACK = "https://api.quillora.com";

function page(content: string | null): Document {
  const doc = document.implementation.createHTMLDocument("page");
  if (content !== null) {
    const meta = doc.createElement("meta");
    meta.setAttribute("name", "quillora-account-service");
    meta.setAttribute("content", content);
    doc.head.appendChild(meta);
  }
  return doc;
}

describe("account service address", () => {
  it.each([
    ["the served address", "http://127.0.0.1:8123", "http://127.0.0.1:8123"],
    ["the served build setting", "https://api.example.test", "https://api.example.test"],
    ["no tag", null, FALLBACK],
    ["an empty tag: the program has no account service", "", ""],
    ["a placeholder left unfilled", "__QUILLORA_ACCOUNT_SERVICE__", FALLBACK],
    ["another scheme", "javascript:alert(1)", FALLBACK],
    ["credentials in the address", "http://user:pw@127.0.0.1:8123", FALLBACK],
  ])("%s", (_, content, expected) => {
    expect(accountServiceAddress(page(content), FALLBACK)).toBe(expected);
  });

  it("falls back without a document", () => {
    expect(accountServiceAddress(undefined, FALLBACK)).toBe(FALLBACK);
  });
});
