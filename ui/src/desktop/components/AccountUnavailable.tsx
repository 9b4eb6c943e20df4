import { useTranslation } from "react-i18next";

// What stands in for an account-bound control in a program without an account service:
// one short, quiet text, never an error or a spinner.
export function AccountUnavailable({ testId = "account-unavailable" }: { testId?: string }) {
  const { t } = useTranslation();
  return (
    <span className="qx-account-unavailable" data-testid={testId} style={{ color: "#9a968f", fontSize: 12 }}>
      {t("auth.unavailable")}
    </span>
  );
}
