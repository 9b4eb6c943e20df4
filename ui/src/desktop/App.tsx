// The main application. It grows with the pages; for now it shows the shell's frame.
export default function App() {
  return (
    <main data-testid="main-app" style={{ padding: 32 }}>
      <img src="/logo.png" alt="" width={32} height={32} />
      <h1 style={{ fontSize: 20, fontWeight: 600 }}>Quillora</h1>
      <p style={{ color: "#9a968f" }}>Speech to text, ready.</p>
    </main>
  );
}
