import ts from "typescript";

// Attributes whose value a person reads or hears.
const SPOKEN_ATTRIBUTES = new Set(["placeholder", "title", "aria-label", "alt", "label", "description"]);

const hasLetter = (text: string) => /\p{L}/u.test(text);
const tidy = (text: string) => text.replace(/\s+/g, " ").trim();

// Whether a string sits where it ends up on screen: a child of an element, or an attribute
// a person reads, possibly through a condition (`a ? "x" : "y"`, `a || "x"`).
function shownDirectly(node: ts.Node): boolean {
  let at: ts.Node = node;
  while (ts.isConditionalExpression(at.parent) || ts.isParenthesizedExpression(at.parent) || (ts.isBinaryExpression(at.parent) && at.parent.left !== at)) {
    if (ts.isConditionalExpression(at.parent) && at.parent.condition === at) return false;
    at = at.parent;
  }
  const parent = at.parent;
  if (ts.isJsxAttribute(parent)) return SPOKEN_ATTRIBUTES.has(parent.name.getText());
  if (ts.isJsxExpression(parent)) {
    const holder = parent.parent;
    if (ts.isJsxAttribute(holder)) return SPOKEN_ATTRIBUTES.has(holder.name.getText());
    return ts.isJsxElement(holder) || ts.isJsxFragment(holder);
  }
  return false;
}

// The user-visible texts a component file writes out literally: element text, the spoken
// attributes, and the built-in defaults handed to the translator.
export function literalTexts(fileName: string, source: string): string[] {
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) {
      const text = tidy(node.getText().replace(/&amp;/g, "&").replace(/&nbsp;/g, " "));
      if (hasLetter(text)) found.push(text);
    } else if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && hasLetter(node.text)) {
      const parent = node.parent;
      const isDefault = ts.isPropertyAssignment(parent) && parent.initializer === node && parent.name.getText() === "defaultValue";
      if (isDefault || shownDirectly(node)) found.push(tidy(node.text));
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}
