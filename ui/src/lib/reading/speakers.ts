// Who speaks for read-aloud: the desktop shell's speaker (espeak-ng, one process per sentence)
// when it has one, else the browser's speech synthesis when it has a voice, else nobody.
import { invoke, listen } from '../bridge';
import { browserSpeaker, type Speaker } from '../read-aloud';

export const SPEECH_END_EVENT = 'sm://speech-end';

interface SpeechEnd {
  id: number;
  spoken: boolean;
}

/** The shell's speaker: each sentence is one "speak" call; its end comes as an event. */
export function shellSpeaker(): Speaker {
  let seq = 0;
  let pending: { id: number; settle: (v: boolean) => void } | null = null;
  let listening: Promise<unknown> | null = null;
  const settle = (v: boolean) => {
    const p = pending;
    pending = null;
    p?.settle(v);
  };
  const control = (action: string) => void invoke('plugin:speech|control', { action }).catch(() => undefined);
  return {
    async speak(text, rate) {
      listening ??= listen<SpeechEnd>(SPEECH_END_EVENT, (m) => {
        if (pending && m.payload?.id === pending.id) settle(!!m.payload.spoken);
      }).catch(() => undefined);
      await listening;
      settle(false);
      const id = ++seq;
      return new Promise<boolean>((resolve) => {
        pending = { id, settle: resolve };
        // a sentence that cannot start ends the reading instead of racing through the rest
        invoke('plugin:speech|speak', { id, text, rate }).catch(() => {
          if (pending?.id === id) settle(false);
        });
      });
    },
    cancel() {
      settle(false);
      control('cancel');
    },
    pause: () => control('pause'),
    resume: () => control('resume'),
  };
}

/** Whether the shell can speak (false outside the shell or without espeak-ng). */
export async function shellCanSpeak(): Promise<boolean> {
  try {
    const r = await invoke<{ available?: boolean }>('plugin:speech|control', { action: 'check' });
    return !!r?.available;
  } catch {
    return false;
  }
}

/** The speaker to use now, or null when nothing on this system can speak. */
export async function chooseSpeaker(): Promise<Speaker | null> {
  if (await shellCanSpeak()) return shellSpeaker();
  return browserSpeaker();
}
