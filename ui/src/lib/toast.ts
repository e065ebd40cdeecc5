// When a notice leaves the toast by itself: warnings after 1,200 ms, other plain notices after
// 800 ms; errors and notices with an action stay until dismissed or replaced.
import type { Notice } from './tabs/notice';

export function toastKind(n: Notice): 'error' | 'warn' | 'info' {
  return n.kind === 'error' ? 'error' : n.kind === 'warn' ? 'warn' : 'info';
}

export function noticeLifetime(n: Notice): number | null {
  if (n.action || n.kind === 'error') return null;
  return n.kind === 'warn' ? 1200 : 800;
}

/** Call `shown` with every notice the toast starts showing; clears it when its time is up. */
export function createNoticeTimer(current: () => Notice | null, clear: () => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    shown(n: Notice | null) {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (!n) return;
      const ms = noticeLifetime(n);
      if (ms === null) return;
      timer = setTimeout(() => {
        timer = undefined;
        if (current() === n) clear();
      }, ms);
    },
    stop() {
      if (timer !== undefined) clearTimeout(timer);
    },
  };
}

/** True when the notice is about a tab that is no longer the active one (switched away or closed). */
export function noticeOutlived(n: Notice | null, activeId: string | null): boolean {
  return !!n && n.tabId !== undefined && n.tabId !== activeId;
}

/** `lead` + `message`, unless the message already says what failed ("PDF 打开失败：…"). */
export function failureText(lead: string, message: string): string {
  const word = lead.replace(/[：:]\s*$/, '');
  return message.includes(word) ? message : lead + message;
}
