// The swap text: a new key fades the new content in over the old, and with `ease` the width
// moves from the old content's to the new one's unless motion is reduced.
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { motion } from '../src/controls/motion.svelte';
import SwapText from '../src/controls/SwapText.svelte';
import { settle } from './fake_bridge';

// Every element is as wide as its text has characters, times ten.
function measure_by_text() {
  return vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const text = this.classList.contains('swap')
      ? (this.querySelector('.item:not([inert])')?.textContent ?? '')
      : (this.textContent ?? '');
    return { width: text.length * 10, height: 16 } as DOMRect;
  });
}

function swap_text(ease: boolean) {
  const props = $state({ key: 1 as unknown, text: 'one', ease });
  const children = createRawSnippet(() => ({
    render: () => '<span></span>',
    setup: (node: Element) => {
      $effect.pre(() => {
        node.textContent = props.text;
      });
    },
  }));
  const target = document.body.appendChild(document.createElement('div'));
  const instance = mount(SwapText, {
    target,
    props: {
      get key() {
        return props.key;
      },
      get ease() {
        return props.ease;
      },
      children,
    },
  });
  flushSync();
  return { props, target, instance };
}

afterEach(() => {
  vi.restoreAllMocks();
  motion().choose(false);
  document.body.innerHTML = '';
});

describe('swap text', () => {
  it('shows the new content when the key changes', async () => {
    const { props, target, instance } = swap_text(false);
    props.key = 2;
    props.text = 'three';
    flushSync();
    await settle();
    expect(target.querySelector('.item:not([inert])')!.textContent).toBe('three');
    unmount(instance);
  });

  it('moves its width from the old content’s to the new one’s', () => {
    measure_by_text();
    const animate = vi.spyOn(HTMLElement.prototype, 'animate');
    const { props, target, instance } = swap_text(true);
    props.key = 2;
    props.text = 'eleven';
    flushSync();
    const swap = target.querySelector('.swap');
    const widths = animate.mock.calls.filter((_, i) => animate.mock.contexts[i] === swap).map(([frames]) => frames);
    expect(widths).toEqual([[{ width: '30px' }, { width: '60px' }]]);
    unmount(instance);
  });

  it('keeps still under reduced motion', () => {
    measure_by_text();
    motion().choose(true);
    const animate = vi.spyOn(HTMLElement.prototype, 'animate');
    const { props, target, instance } = swap_text(true);
    props.key = 2;
    props.text = 'eleven';
    flushSync();
    const swap = target.querySelector('.swap');
    expect(animate.mock.contexts.filter((context) => context === swap)).toEqual([]);
    unmount(instance);
  });
});
