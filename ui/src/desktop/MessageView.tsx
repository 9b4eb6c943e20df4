// A start-up message centred on the full-height page.
export function MessageView({ text }: { text: string }) {
  return (
    <div
      style={{
        minHeight: "100vh",
        boxSizing: "border-box",
        padding: 24,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        textAlign: "center",
        fontSize: 14,
        color: "#f5f2ed",
        background: "#0a0a0a",
      }}
    >
      {text}
    </div>
  );
}
