// The page-wide services: the reduced-motion preference kept on this device, and speech with the
// system's voices.
import { describe, expect, it, vi } from 'vitest';
import { MOTION_KEY, MotionPreference } from '../src/controls/motion.svelte';
import { SPEECH_RATE, Speech } from '../src/controls/speech.svelte';
import { MemoryStorage } from './fake_bridge';

function fake_media(matches = false) {
  const listeners = new Set<() => void>();
  return {
    matches,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    change(value: boolean) {
      this.matches = value;
      for (const listener of listeners) listener();
    },
  };
}

function motion_on({ stored = null as string | null, system = false } = {}) {
  const storage = new MemoryStorage();
  if (stored !== null) storage.setItem(MOTION_KEY, stored);
  const media = fake_media(system);
  const root = document.createElement('html');
  const events = new EventTarget() as unknown as Window;
  const motion = new MotionPreference({ storage, media: media as unknown as MediaQueryList, root, events });
  return { motion, storage, media, root, events };
}

describe('motion preference', () => {
  it.each([
    ['reduced', true],
    ['system', false],
    ['REDUCED', false],
    ['reduced'.repeat(1000), false],
    [null, false],
  ])('a stored %s reads as chosen: %s', (stored, chosen) => {
    const { motion, root } = motion_on({ stored });
    expect(motion.chosen).toBe(chosen);
    expect(root.dataset.motionPreference).toBe(chosen ? 'reduced' : undefined);
  });

  it('stores the choice and marks the root; a refused write still applies and is unsaved', () => {
    const { motion, storage, root } = motion_on();
    motion.choose(true);
    expect([storage.getItem(MOTION_KEY), root.dataset.motionPreference, motion.unsaved]).toEqual(['reduced', 'reduced', false]);
    storage.failWrites = true;
    motion.choose(false);
    expect([motion.chosen, motion.reduced, root.dataset.motionPreference, motion.unsaved]).toEqual([false, false, undefined, true]);
    expect(storage.getItem(MOTION_KEY)).toBe('reduced');
    storage.failWrites = false;
    motion.choose(false);
    expect([storage.getItem(MOTION_KEY), motion.unsaved]).toEqual(['system', false]);
  });

  it('starts on storage that cannot be read, and without storage every choice is unsaved', () => {
    const storage = new MemoryStorage();
    storage.failReads = true;
    const root = document.createElement('html');
    expect(new MotionPreference({ storage, media: null, root, events: null }).chosen).toBe(false);
    const without = new MotionPreference({ storage: null, media: null, root, events: null });
    without.choose(true);
    expect([without.reduced, without.unsaved, root.dataset.motionPreference]).toEqual([true, true, 'reduced']);
  });

  it('applies another page’s choice and a clear of the storage', () => {
    const { motion, events } = motion_on();
    const storageEvent = (key: string | null, newValue: string | null) =>
      events.dispatchEvent(Object.assign(new Event('storage'), { key, newValue }));
    storageEvent(MOTION_KEY, 'reduced');
    expect(motion.chosen).toBe(true);
    storageEvent('fernwick-editor', 'system');
    expect(motion.chosen).toBe(true);
    storageEvent(null, null);
    expect(motion.chosen).toBe(false);
    motion.stop();
    storageEvent(MOTION_KEY, 'reduced');
    expect(motion.chosen).toBe(false);
  });

  it('follows the system’s setting', () => {
    const { motion, media } = motion_on({ system: true });
    expect([motion.system, motion.reduced, motion.chosen]).toEqual([true, true, false]);
    media.change(false);
    expect(motion.reduced).toBe(false);
  });
});

interface FakeVoice {
  name: string;
  lang: string;
  localService: boolean;
}

function speech_with(voices: FakeVoice[] | null) {
  const listeners = new Set<() => void>();
  const synthesis = voices && {
    voices,
    getVoices: () => synthesis!.voices as unknown as SpeechSynthesisVoice[],
    cancel: vi.fn(),
    speak: vi.fn(),
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  const speech = new Speech(synthesis as unknown as SpeechSynthesis | null, (text) => ({ text }) as unknown as SpeechSynthesisUtterance);
  const changeVoices = (next: FakeVoice[]) => {
    synthesis!.voices = next;
    for (const listener of listeners) listener();
  };
  return { speech, synthesis, changeVoices };
}

const voice = (name: string, lang: string, localService = true): FakeVoice => ({ name, lang, localService });

describe('speech', () => {
  const custom = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';
  const voices = [
    voice('remote Korean', 'ko-KR', false),
    voice('British', 'en-GB'),
    voice('American', 'en-US'),
    voice('remote German', 'de-DE', false),
    voice('Austrian', 'de_AT'),
    voice('Custom?', custom),
  ];
  it.each([
    ['ko', 'remote Korean'],
    ['ko-KR', 'remote Korean'],
    ['en-us', 'American'],
    ['en', 'British'],
    ['en-AU', 'British'],
    ['de-DE', 'Austrian'],
    ['de-AT', 'Austrian'],
    ['fr', null],
    [custom, null],
  ])('%s is spoken by %s', (tag, name) => {
    const { speech } = speech_with(voices);
    expect((speech.voiceFor(tag) as FakeVoice | null)?.name ?? null).toBe(name);
    expect(speech.has(tag)).toBe(name !== null);
  });

  it('speaks with the voice, its language and the rate, cutting off what was being spoken', () => {
    const { speech, synthesis } = speech_with([voice('remote Korean', 'ko-KR', false)]);
    speech.for('ko')!('사과');
    expect(synthesis!.cancel).toHaveBeenCalledOnce();
    const utterance = synthesis!.speak.mock.calls[0][0];
    expect(utterance).toMatchObject({ text: '사과', lang: 'ko-KR', rate: SPEECH_RATE, voice: { name: 'remote Korean' } });
    expect(SPEECH_RATE).toBe(0.92);
  });

  it('has nothing to say with no voices, until the voice list changes', () => {
    const { speech, synthesis, changeVoices } = speech_with([]);
    expect([speech.has('en'), speech.for('en')]).toEqual([false, null]);
    speech.speak('hello', 'en');
    expect(synthesis!.cancel).not.toHaveBeenCalled();
    expect(synthesis!.speak).not.toHaveBeenCalled();
    changeVoices([voice('British', 'en-GB')]);
    expect(speech.has('en')).toBe(true);
  });

  it('has no voice without speech synthesis, and never speaks a custom language', () => {
    const { speech } = speech_with(null);
    expect([speech.has('en'), speech.for('en')]).toEqual([false, null]);
    expect(() => speech.speak('hello', 'en')).not.toThrow();
    const { speech: withVoices, synthesis } = speech_with(voices);
    withVoices.speak('mae govannen', custom);
    expect(synthesis!.speak).not.toHaveBeenCalled();
  });
});
