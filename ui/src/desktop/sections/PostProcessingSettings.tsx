// The "CRM outputs" section: up to nine post-processing actions on the number keys.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { hasAccountService } from "../../auth";
import { i18n } from "../../i18n";
import { commands } from "../../lib/bindings";
import { settingsStore, useSettingsStore } from "../../stores/settingsStore";
import {
  canSave,
  firstFreeKey,
  hintWindow,
  keyChoices,
  saveSteps,
  selectedKey,
  SLOTS,
  templateOf,
  TEMPLATES,
  visibleActions,
  type ActionRecord,
  type EditForm,
  type SaveStep,
} from "./postprocessing/actionRules";
import { AccountUnavailable } from "../components/AccountUnavailable";
import { useTeamTemplates } from "./postprocessing/teamTemplates";
import "./postprocessing/postprocessing.css";

const K = "settings.postProcessing.actions.";
const OUTPUT_MARKER = "${output}";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Whether the actions hint shows: for 48 hours from the first display, hidden when the
// window ends while the page is open.
function useHint(): boolean {
  const [state] = useState(() => hintWindow(storage(), Date.now()));
  const [show, setShow] = useState(state.show);
  useEffect(() => {
    if (!state.show) return;
    const timer = setTimeout(() => setShow(false), state.remainingMs);
    return () => clearTimeout(timer);
  }, [state]);
  return show;
}

async function runStep(step: SaveStep): Promise<void> {
  const result =
    step.command === "add_post_process_action"
      ? await commands.addPostProcessAction(step.args.key, step.args.name, step.args.prompt, null, null)
      : step.command === "update_post_process_action"
        ? await commands.updatePostProcessAction(step.args.key, step.args.name, step.args.prompt, null, null)
        : await commands.deletePostProcessAction(step.args.key);
  if (result.status === "error") throw result.error;
}

// The prompt tip with the output marker shown as code.
function PromptTip({ text }: { text: string }) {
  const parts = text.split(OUTPUT_MARKER);
  return (
    <p className="qp-tip">
      {parts.map((part, i) => (
        <span key={i}>
          {part}
          {i < parts.length - 1 && <code>{OUTPUT_MARKER}</code>}
        </span>
      ))}
    </p>
  );
}

export default function PostProcessingSettings() {
  const { t } = useTranslation(undefined, { i18n });
  const settings = useSettingsStore((s) => s.settings);
  const actions = useMemo(() => visibleActions(settings?.post_process_actions), [settings?.post_process_actions]);
  const [wanted, setWanted] = useState<number | null>(null);
  const [form, setForm] = useState<EditForm | null>(null);
  const showHint = useHint();
  const teamTemplates = useTeamTemplates();

  const selected = selectedKey(actions, wanted);
  const action = actions.find((a) => a.key === selected);
  const template = action ? templateOf(action) : TEMPLATES.crm_note;
  const freeKey = firstFreeKey(actions);
  const cloudActive = settings?.post_process_enabled === true && settings?.post_process_provider_id === "quillora-cloud";
  const reload = () => settingsStore().getState().refreshSettings();

  const openNew = (key: number, name = "", prompt = "") => setForm({ key, name, prompt, isNew: true });

  const save = async () => {
    if (!form || !canSave(form)) return;
    let changed = false;
    try {
      for (const step of saveSteps(form)) {
        await runStep(step);
        changed = true;
      }
    } catch (error) {
      console.error("Failed to save action:", error);
      if (changed) await reload();
      return;
    }
    await reload();
    setWanted(form.key);
    setForm(null);
  };

  const remove = async (key: number) => {
    try {
      const result = await commands.deletePostProcessAction(key);
      if (result.status === "error") throw result.error;
    } catch (error) {
      console.error("Failed to delete action:", error);
      return;
    }
    await reload();
    setForm((f) => (f && !f.isNew && (f.previousKey ?? f.key) === key ? null : f));
    if (selected === key) setWanted(actions.find((a) => a.key !== key)?.key ?? null);
  };

  const edit = (a: ActionRecord) => setForm({ key: a.key, name: a.name, prompt: a.prompt, isNew: false, previousKey: a.key });

  return (
    <div className="qp-page" data-testid="section-PostProcessingSettings">
      <h1 className="qx-sr-only">{t("sidebar.postProcessing")}</h1>
      <div className="qp-rail">
        {!hasAccountService() && (
          // Every action runs through the built-in provider, which needs the account service.
          <p className="qp-hint" data-testid="actions-unavailable">
            {t(`${K}unavailable`)}
          </p>
        )}
        {/* How to run an action, told only where actions can run. */}
        {showHint && hasAccountService() && (
          <p className="qp-hint" data-testid="actions-hint">
            {t(`${K}description`)}
          </p>
        )}
        <div className="qp-slots">
          <span className="qp-cap">Ctrl</span>
          {SLOTS.map((key) => {
            const a = actions.find((x) => x.key === key);
            const tpl = a ? templateOf(a) : undefined;
            return (
              <button
                key={key}
                type="button"
                className={`qp-slot${tpl ? ` tone-${tpl.tone}` : " empty"}`}
                aria-pressed={key === selected}
                data-testid={`slot-${key}`}
                data-filled={a ? "true" : "false"}
                onClick={() => (a ? setWanted(key) : openNew(key))}
              >
                <span className="qp-cap">{key}</span>
                {a && tpl ? (
                  <>
                    <span aria-hidden="true">{tpl.icon}</span>
                    {tpl.badgeKey && <span className="qp-badge">{t(tpl.badgeKey)}</span>}
                    <span className="qp-slot-name">{a.name}</span>
                  </>
                ) : (
                  <span aria-hidden="true">+</span>
                )}
              </button>
            );
          })}
        </div>
      </div>

      <div className="qp-columns">
        <div className={`qp-inspector tone-${template.tone}`} data-testid="inspector">
          <span className="qp-pill">{action ? `Ctrl + ${selected}` : t(`${K}newAction`)}</span>
          <div className="qp-inspector-head">
            <span className="qp-icon" aria-hidden="true">
              {template.icon}
            </span>
            <h2>{action ? action.name : t(`${K}noActions`)}</h2>
          </div>
          <p className="qp-description">
            {action ? action.description || t(template.descriptionKey) : t(`${K}createFirst`)}
          </p>
          {action && (
            <div className="qp-tools">
              <button
                type="button"
                data-testid="duplicate-action"
                disabled={freeKey === undefined}
                onClick={() => freeKey !== undefined && openNew(freeKey, t(`${K}copyName`, { name: action.name }), action.prompt)}
              >
                {t("common.duplicate")}
              </button>
              <button type="button" data-testid="edit-action" onClick={() => edit(action)}>
                {t(`${K}editAction`)}
              </button>
              <button type="button" className="danger" data-testid="delete-action" onClick={() => void remove(action.key)}>
                {t("common.delete")}
              </button>
            </div>
          )}
          <div className="qp-sample">
            <p>{t(template.sampleKey)}</p>
            <ul>
              {template.outputKeys.map((key) => (
                <li key={key}>{t(key)}</li>
              ))}
            </ul>
          </div>
        </div>

        <aside className="qp-side">
          {form && (
            <div className="qp-editor" data-testid="action-editor">
              <h3>{form.isNew ? t(`${K}addAction`) : t(`${K}editAction`)}</h3>
              <label>
                {t(`${K}editor.key`)}
                <select
                  value={form.key}
                  data-testid="editor-key"
                  onChange={(e) => setForm({ ...form, key: Number(e.target.value) })}
                >
                  {keyChoices(actions, form).map((k) => (
                    <option key={k} value={k}>
                      {k}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                {t(`${K}editor.name`)}
                <input
                  value={form.name}
                  placeholder={t(`${K}namePlaceholder`)}
                  data-testid="editor-name"
                  onChange={(e) => setForm({ ...form, name: e.target.value })}
                />
              </label>
              <label>
                {t(`${K}editor.prompt`)}
                <textarea
                  value={form.prompt}
                  rows={6}
                  placeholder={t(`${K}promptPlaceholder`)}
                  data-testid="editor-prompt"
                  onChange={(e) => setForm({ ...form, prompt: e.target.value })}
                />
              </label>
              <PromptTip text={t(`${K}promptTip`)} />
              <p className="qp-note">
                {!hasAccountService() ? (
                  <AccountUnavailable testId="editor-cloud-unavailable" />
                ) : cloudActive ? (
                  t("settings.postProcessing.modelPicker.cloudActive")
                ) : (
                  t(`${K}enableCloud`)
                )}
              </p>
              <div className="qp-editor-buttons">
                <button type="button" className="qp-primary" data-testid="editor-save" disabled={!canSave(form)} onClick={() => void save()}>
                  {t(`${K}editor.save`)}
                </button>
                <button type="button" onClick={() => setForm(null)}>
                  {t("common.cancel")}
                </button>
                {!form.isNew && (
                  <button type="button" className="danger" onClick={() => void remove(form.previousKey ?? form.key)}>
                    {t("common.delete")}
                  </button>
                )}
              </div>
            </div>
          )}
          {!hasAccountService() && (
            <div className="qp-team" data-testid="team-templates">
              <h3>{t(`${K}teamTemplates`)}</h3>
              <AccountUnavailable testId="team-templates-unavailable" />
            </div>
          )}
          {hasAccountService() && teamTemplates.length > 0 && (
            <div className="qp-team" data-testid="team-templates">
              <h3>
                {t(`${K}teamTemplates`)} <span className="qp-count">{teamTemplates.length}</span>
              </h3>
              {teamTemplates.map((tpl, i) => (
                <button
                  key={`${i}:${tpl.name}`}
                  type="button"
                  disabled={freeKey === undefined}
                  onClick={() => freeKey !== undefined && openNew(freeKey, tpl.name, tpl.prompt)}
                >
                  {tpl.name}
                </button>
              ))}
            </div>
          )}
        </aside>
      </div>
    </div>
  );
}
