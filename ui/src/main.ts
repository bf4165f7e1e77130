// Starts the interface: mounts the root view and, once its first frame is painted, tells the
// window host to show the window.
import { mount } from 'svelte';
import App from './App.svelte';
import { hasNativeBridge, invoke } from './native/bridge';
import './app.css';

mount(App, { target: document.getElementById('root')! });

function afterTwoFrames(then: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(then));
}

if (hasNativeBridge()) {
  afterTwoFrames(() => {
    invoke('ready').catch(() => {});
  });
}
