// An accessibility audit of the test document with axe-core: the rules' findings as short
// lines a failing test can print ("rule (impact): element, element").
import axe from "axe-core";

// The impacts a page may not have; "minor" findings are advice.
const BLOCKING = new Set(["critical", "serious", "moderate"]);

export interface Audit {
  // Blocking violations, one line per rule.
  violations: string[];
  // The rules axe could not decide here, by id (jsdom computes no layout and no colours).
  undecided: string[];
}

const line = (r: axe.Result) => `${r.id} (${r.impact}): ${r.nodes.map((n) => n.target.join(" ")).join(", ")}`;

// jsdom lays nothing out: axe asks `elementsFromPoint` whether a modal covers the page
// before the page-wide rules (one main landmark, one first-level heading), and jsdom has
// none (the stand-in axe installs when it loads calls `elementFromPoint`, which jsdom lacks
// too), so those rules would stay undecided, and pass unseen. Nothing covers a page
// without layout.
function withoutLayout<T>(run: () => Promise<T>): Promise<T> {
  const doc = document as { elementsFromPoint?: Document["elementsFromPoint"] };
  const own = Object.getOwnPropertyDescriptor(doc, "elementsFromPoint");
  doc.elementsFromPoint = () => [];
  return run().finally(() => {
    if (own) Object.defineProperty(doc, "elementsFromPoint", own);
    else delete doc.elementsFromPoint;
  });
}

export async function audit(context: axe.ElementContext = document): Promise<Audit> {
  const results = await withoutLayout(() => axe.run(context, { resultTypes: ["violations", "incomplete"] }));
  return {
    violations: results.violations.filter((r) => BLOCKING.has(r.impact ?? "")).map(line),
    undecided: results.incomplete.map((r) => r.id),
  };
}
