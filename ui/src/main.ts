// Starts the interface: mounts the root view and, once its first frame is painted, tells the
// window host to show the window.
import { mount } from 'svelte';
import App from './App.svelte';
import { hasNativeBridge, invoke, listen } from './native/bridge';
import './app.css';

mount(App, { target: document.getElementById('root')! });

function afterTwoFrames(then: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(then));
}

// The window's material decides whether the page's background is see-through.
function applyMaterial(translucent: boolean): void {
  document.documentElement.dataset.material = translucent ? 'translucent' : 'opaque';
}

if (hasNativeBridge()) {
  applyMaterial(false);
  listen('material-changed', (payload) => applyMaterial(payload === true));
  invoke<boolean>('translucent').then(applyMaterial, () => {});
  afterTwoFrames(() => {
    invoke('ready').catch(() => {});
  });
}
