// Views loaded on first use: a view loads once and keeps its component, a failed load is tried
// again; the likely views start loading together; the stand-in draws nothing at
// first, says that it is loading after a moment, hands a failure on, and in place of a sheet keeps
// the focus and its return target for the sheet that replaces it.
import { flushSync, type Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazy_view, prefetch, type LazyView } from '../src/controls/lazy';
import Lazy from '../src/controls/Lazy.svelte';
import SheetStub from './kit/SheetStub.svelte';
import { mount_component, settle, unmount_component } from './mounting';

type Sheet = Component<{ name: string }>;

/** A load that the test finishes or fails when it likes. */
function held_load() {
  let finish!: (module: { default: Sheet }) => void;
  let fail!: (error: unknown) => void;
  const loader = vi.fn(
    () =>
      new Promise<{ default: Sheet }>((resolve, reject) => {
        finish = resolve;
        fail = reject;
      }),
  );
  return { loader, finish: () => finish({ default: SheetStub }), fail: (error: unknown) => fail(error) };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('a view loaded on first use', () => {
  it('loads once, keeps its component and tries again after a failed load', async () => {
    const first = held_load();
    const view = lazy_view(first.loader);
    expect(view.current).toBeNull();
    const a = view.load();
    const b = view.load();
    expect(a).toBe(b);
    first.fail(new Error('offline'));
    await expect(a).rejects.toThrow('offline');
    expect(view.current).toBeNull();

    const again = view.load();
    expect(first.loader).toHaveBeenCalledTimes(2);
    first.finish();
    expect(await again).toBe(SheetStub);
    expect(view.current).toBe(SheetStub);
    await view.load();
    expect(first.loader).toHaveBeenCalledTimes(2);
  });

  it('starts loading the likely views in order and lets a failed one go', async () => {
    const order: string[] = [];
    const view = (name: string, ok = true): LazyView<unknown> => ({
      current: null,
      load: () => {
        order.push(name);
        return ok ? Promise.resolve(name) : Promise.reject(new Error(name));
      },
    });
    prefetch([view('deck'), view('editor', false), view('study')]);
    expect(order).toEqual(['deck', 'editor', 'study']);
    await settle();
  });
});

describe('the stand-in of a view', () => {
  function mount_lazy(view: LazyView<Sheet>, sheet: boolean, onfail = vi.fn()) {
    const { target, instance } = mount_component(Lazy, {
      props: { view, props: { name: 'Editor' }, label: 'Loading…', sheet, onfail },
    });
    flushSync();
    return { target, instance, onfail };
  }

  it('draws a loaded view at once', () => {
    const view = lazy_view(() => Promise.resolve({ default: SheetStub }));
    return view.load().then(() => {
      const { target } = mount_lazy(view, true);
      expect(target.querySelector('.stub')?.textContent).toBe('Editor');
      expect(target.querySelector('.loading')).toBeNull();
    });
  });

  it('says that it is loading only after a moment, then draws the view', async () => {
    vi.useFakeTimers();
    const load = held_load();
    const { target } = mount_lazy(lazy_view(load.loader), false);
    expect(target.querySelector('[role="status"]')).toBeNull();
    vi.advanceTimersByTime(100);
    flushSync();
    expect(target.querySelector('[role="status"]')).toBeNull();
    vi.advanceTimersByTime(100);
    flushSync();
    expect(target.querySelector('[role="status"]')?.textContent).toBe('Loading…');
    load.finish();
    await vi.runAllTimersAsync();
    flushSync();
    expect(target.querySelector('[role="status"]')).toBeNull();
    expect(target.querySelector('.stub')?.textContent).toBe('Editor');
  });

  it('hands a failed load to its owner and draws nothing of the view', async () => {
    const load = held_load();
    const { target, onfail } = mount_lazy(lazy_view(load.loader), true);
    const error = new Error('chunk missing');
    load.fail(error);
    await settle();
    expect(onfail).toHaveBeenCalledWith(error);
    expect(target.querySelector('.stub')).toBeNull();
  });

  it('keeps the focus for the sheet and gives it back to the opener when the sheet closes', async () => {
    const opener = document.body.appendChild(document.createElement('button'));
    opener.focus();
    const load = held_load();
    const { target, instance } = mount_lazy(lazy_view(load.loader), true);
    await settle();
    expect(document.activeElement).toBe(target.querySelector('.loading'));
    load.finish();
    await settle();
    const sheet = target.querySelector<HTMLElement>('.stub')!;
    expect(document.activeElement).toBe(sheet);
    unmount_component(instance);
    // The focus goes back on the next animation frame, which a busy machine may draw late.
    await vi.waitFor(() => expect(document.activeElement).toBe(opener));
  });
});
