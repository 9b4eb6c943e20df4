// What the backend answers the main page of a build without an account service whose
// speech model is in place: a fresh table for each page.
export const localPageAnswers = () => ({
  get_app_settings: { transcription_engine_mode: "local", selected_language: "en", selected_model: "", bindings: {} },
  get_default_settings: {},
  check_custom_sounds: { start: false, stop: false },
  get_available_microphones: [],
  get_available_output_devices: [],
  get_available_models: [{ id: "parakeet-tdt-0.6b-v3-multilingual", name: "Parakeet", is_downloaded: true }],
  get_current_model: "parakeet-tdt-0.6b-v3-multilingual",
  has_any_models_available: true,
  probe_microphone_access: true,
});
