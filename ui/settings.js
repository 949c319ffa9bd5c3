// The settings page: binds the page's rules (settings-logic.mjs) to the
// document and to the bridge that the program injects before this script.
import { PERMISSIONS, startSettingsPage } from '/settings-logic.mjs';

const bridge = window.__TAMBERLYN__;

const $ = (id) => document.getElementById(id);

const fields = {
  name: $('captured-by'),
  folder: $('save-folder'),
  delay: $('delay'),
  daily: $('daily-update-check'),
};
const errorLine = $('error');
const permissionRows = PERMISSIONS.map((permission) => {
  const row = document.querySelector(`[data-permission="${permission}"]`);
  return { permission, button: row.querySelector('.allow'), badge: row.querySelector('.badge') };
});
const keyCaps = [...document.querySelectorAll('kbd[data-digit]')].sort(
  (a, b) => Number(a.dataset.digit) - Number(b.dataset.digit),
);

const view = {
  hideUpdates(hidden) {
    $('updates').hidden = hidden;
  },
  onFieldEvent(handler) {
    for (const [name, element] of Object.entries(fields)) {
      element.addEventListener('input', () => handler(name, 'input'));
      element.addEventListener('change', () => handler(name, 'change'));
    }
  },
  onAllow(handler) {
    for (const { permission, button } of permissionRows) {
      button.addEventListener('click', () => handler(permission));
    }
  },
  onFocus(handler) {
    window.addEventListener('focus', handler);
  },
  readFields() {
    return {
      name: fields.name.value,
      folder: fields.folder.value,
      delay: fields.delay.checked,
      daily: fields.daily.checked,
    };
  },
  writeFields(values) {
    if (values.name !== undefined) fields.name.value = values.name;
    if (values.folder !== undefined) fields.folder.value = values.folder;
    if (values.delay !== undefined) fields.delay.checked = values.delay;
    if (values.daily !== undefined) fields.daily.checked = values.daily;
  },
  setDelay(on) {
    fields.delay.checked = on;
  },
  showError(text) {
    errorLine.textContent = text;
    errorLine.hidden = text === '';
  },
  showPermissions(state) {
    $('permissions').hidden = !state.permissionRows;
    $('no-permissions').hidden = !state.noPermissionNote;
    keyCaps.forEach((cap, i) => {
      cap.textContent = state.keyCaps[i];
    });
    if (!state.permissionRows) return;
    for (const { permission, button, badge } of permissionRows) {
      const allowed = state.allowed[permission];
      badge.hidden = !allowed;
      button.hidden = allowed;
    }
  },
};

startSettingsPage({ bridge, view, updatesEnabled: window.screenshotUpdatesEnabled });
