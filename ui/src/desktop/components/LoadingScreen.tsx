import { TitleBar } from "./TitleBar";

export function LoadingScreen({ message }: { message: string }) {
  return (
    <div className="qx-app">
      <TitleBar controls={false} />
      <div className="qx-loading" role="status" aria-busy="true" data-testid="loading-screen">
        <div className="qx-mark">
          <span className="qx-wave" />
          <span className="qx-wave" />
          <span className="qx-wave" />
          <img src="/logo.png" alt="" width={32} height={32} />
        </div>
        <div style={{ fontWeight: 600 }}>Quillora</div>
        <div style={{ color: "#9a968f" }}>{message}</div>
        <div className="qx-progress" />
      </div>
    </div>
  );
}
