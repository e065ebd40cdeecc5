// One tab pinned beside the active one in a side panel of the main window: which tab, on which
// side, how wide, how it follows the main editor, and the rules for pinning.
import { formatCommandError } from '../commands';
import { FOLLOW_MODES, type FollowMode } from '../links/follow';
import type { TabRecord } from './tab-record';
import type { TabHost } from './tab-host';

export const PIN_TEXTS = {
  archive: '压缩包内的文件不能固定到侧边面板 —— 需要对照阅读请先解压。',
  huge: '超大文件（超过 2GB）只能只读浏览，不能固定到侧边面板。',
  hugeRule: '超大文件是只读探查模式，不能固定到侧边面板。',
  already: '这个标签已经固定在侧边面板里了。',
  other: '这个窗体里已经固定了一个标签 —— 先解除固定，才能固定别的。',
};

/** A finite ratio clamped to 0.2..0.8; anything else is 0.5. */
export function clampPinRatio(r: unknown): number {
  return typeof r === 'number' && Number.isFinite(r) ? Math.min(0.8, Math.max(0.2, r)) : 0.5;
}

/** The ratio a pointer at `x` over a container [left, right] with a gap `gap` sets. */
export function pinRatioFromPointer(x: number, left: number, right: number, gap: number, side: 'left' | 'right'): number {
  const width = right - left;
  if (!(width > 0)) return 0.5;
  return clampPinRatio(side === 'right' ? (x - gap / 2 - left) / width : (right - x - gap / 2) / width);
}

export class SidePanelPin {
  pinnedId = $state<string | null>(null);
  copyId = $state<string | null>(null);
  side = $state<'left' | 'right'>('left');
  ratio = $state(0.5);
  follow = $state<FollowMode>('none');
  content = $state<'edit' | 'preview'>('edit');
  pendingText = $state('');

  get active(): boolean {
    return this.pinnedId !== null;
  }
  flip(): void {
    this.side = this.side === 'left' ? 'right' : 'left';
  }
  setRatio(r: number): void {
    if (Number.isFinite(r)) this.ratio = clampPinRatio(r);
  }
  /** ArrowLeft and ArrowRight move the divider 0.02 towards the arrow. */
  step(key: 'ArrowLeft' | 'ArrowRight'): void {
    const towardsLeft = key === 'ArrowLeft';
    this.setRatio(this.ratio + (towardsLeft === (this.side === 'right') ? -0.02 : 0.02));
  }
  cycleFollow(modes: FollowMode[] = FOLLOW_MODES.map((m) => m.id)): void {
    const i = modes.indexOf(this.follow);
    this.follow = modes[i < 0 ? 0 : (i + 1) % modes.length];
  }
  clear(): void {
    this.pinnedId = null;
    this.copyId = null;
    this.content = 'edit';
    this.pendingText = '';
  }

  /** Why a tab cannot be pinned now, or null. */
  refusal(tab: TabRecord | null | undefined): string | null {
    if (!tab) return '这个标签已经不在了。';
    if (tab.container) return PIN_TEXTS.archive;
    if (tab.tier === 'huge') return PIN_TEXTS.hugeRule;
    if (this.pinnedId === tab.id) return PIN_TEXTS.already;
    if (this.pinnedId !== null) return PIN_TEXTS.other;
    return null;
  }

  /** Pins `tab`; the main view goes back to the tab shown before when the pinned one was shown. */
  async pinTab(tabs: TabHost, tab: TabRecord, textOf: (id: string) => Promise<string>, uuid: () => string = () => crypto.randomUUID()): Promise<boolean> {
    if (tab.container) return this.#say(tabs, 'warn', PIN_TEXTS.archive);
    if (tab.tier === 'huge') return this.#say(tabs, 'warn', PIN_TEXTS.huge);
    const refused = this.refusal(tab);
    if (refused) return this.#say(tabs, 'error', refused || '这个标签不能固定到侧边面板。');
    let text = '';
    if (tab.editable) {
      try {
        text = await textOf(tab.id);
      } catch (e) {
        return this.#say(tabs, 'error', `固定失败：${formatCommandError(e)}`);
      }
    }
    this.pinnedId = tab.id;
    this.copyId = uuid();
    this.content = 'edit';
    this.pendingText = text;
    const previous = tabs.previousActiveId;
    if (tabs.activeId === tab.id && previous && previous !== tab.id && tabs.tab(previous)) await tabs.activate(previous);
    return true;
  }

  releasePinIfPinned(tab: { id: string }): void {
    if (this.pinnedId === tab.id) this.clear();
  }

  #say(tabs: TabHost, kind: 'warn' | 'error', text: string): false {
    tabs.notice = { kind, text };
    return false;
  }
}
