// Reading text aloud with the system's voices. The voice list is kept current from the
// platform's voice-change notification; without speech synthesis, or with no voices at all,
// nothing has a voice and nothing is spoken. Made once per page (`speech`).
import { is_custom } from './languages';

export const SPEECH_RATE = 0.92;

type Synthesis = Pick<SpeechSynthesis, 'getVoices' | 'cancel' | 'speak' | 'addEventListener' | 'removeEventListener'>;
type Voice = Pick<SpeechSynthesisVoice, 'lang' | 'localService'>;

function primary(tag: string): string {
  return tag.split(/[-_]/, 1)[0].toLowerCase();
}

export class Speech {
  voices = $state.raw<readonly Voice[]>([]);

  private readonly stops: (() => void)[] = [];

  constructor(
    private readonly synthesis: Synthesis | null,
    private readonly utterance: (text: string) => SpeechSynthesisUtterance = (text) =>
      new SpeechSynthesisUtterance(text),
  ) {
    if (!synthesis) return;
    const read = () => {
      try {
        this.voices = synthesis.getVoices();
      } catch {
        this.voices = [];
      }
    };
    read();
    synthesis.addEventListener('voiceschanged', read);
    this.stops.push(() => synthesis.removeEventListener('voiceschanged', read));
  }

  /** The voice for a language tag: none for a custom language; else the first local voice of
   * exactly that tag, else the first local one of its language, else the first of any kind. */
  voiceFor(tag: string): Voice | null {
    if (is_custom(tag)) return null;
    const exact = tag.replace(/_/g, '-').toLowerCase();
    const language = primary(tag);
    const local = this.voices.filter((voice) => voice.localService);
    return (
      local.find((voice) => voice.lang.replace(/_/g, '-').toLowerCase() === exact) ??
      local.find((voice) => primary(voice.lang) === language) ??
      this.voices.find((voice) => primary(voice.lang) === language) ??
      null
    );
  }

  has(tag: string): boolean {
    return this.voiceFor(tag) !== null;
  }

  /** Speaks the text in the tag's voice, cutting off whatever is being spoken; does nothing when
   * the tag has no voice. */
  speak(text: string, tag: string): void {
    const voice = this.voiceFor(tag);
    if (!voice || !this.synthesis) return;
    this.synthesis.cancel();
    const utterance = this.utterance(text);
    utterance.voice = voice as SpeechSynthesisVoice;
    utterance.lang = voice.lang;
    utterance.rate = SPEECH_RATE;
    this.synthesis.speak(utterance);
  }

  /** A function that speaks in the tag's voice, or null when it has none. */
  for(tag: string): ((text: string) => void) | null {
    return this.has(tag) ? (text) => this.speak(text, tag) : null;
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
  }
}

let made: Speech | null = null;

/** The page's speech, made on first use. */
export function speech(): Speech {
  if (!made) {
    let synthesis: Synthesis | null = null;
    try {
      synthesis = typeof speechSynthesis === 'object' ? speechSynthesis : null;
    } catch {
      synthesis = null;
    }
    made = new Speech(synthesis);
  }
  return made;
}
