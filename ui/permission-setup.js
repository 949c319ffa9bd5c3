// The permission-setup page: binds the page's rules
// (permission-setup-logic.mjs) to the document and to the bridge that the
// program injects before this script.
import { RETRY, startSetupPage } from '/permission-setup-logic.mjs';

const bridge = window.__TAMBERLYN__;

const $ = (id) => document.getElementById(id);
const step = $('step');
const title = $('title');
const description = $('description');
const instructions = $('instructions');
const primary = $('continue');
const skip = $('skip');

function setLine(element, text) {
  element.textContent = text;
  element.hidden = text === '';
}

const view = {
  showStep(s) {
    step.textContent = s.stepLine ?? '';
    step.hidden = s.stepLine === null;
    title.textContent = s.heading;
    description.textContent = s.description;
    instructions.textContent = s.instructions ?? '';
    instructions.hidden = s.instructions === null;
    primary.textContent = s.primary;
    primary.hidden = false;
    skip.hidden = !s.skip;
    setLine($('error'), '');
    title.focus();
  },
  showRetry() {
    primary.textContent = RETRY;
    primary.hidden = false;
  },
  setStatusError(text) {
    setLine($('status-error'), text);
  },
  setError(text) {
    setLine($('error'), text);
  },
  setBusy(busy) {
    primary.disabled = busy;
    skip.disabled = busy;
  },
  onPrimary(handler) {
    primary.addEventListener('click', handler);
  },
  onSkip(handler) {
    skip.addEventListener('click', handler);
  },
  onFocus(handler) {
    window.addEventListener('focus', handler);
  },
};

startSetupPage({ bridge, view });
