// The one status message of a workspace: a new notice replaces the old one.
export type NoticeKind = 'info' | 'success' | 'warn' | 'error';

export interface NoticeAction {
  label: string;
  run: () => void | Promise<void>;
}

export interface Notice {
  kind: NoticeKind;
  text: string;
  action?: NoticeAction;
  /** The tab the notice is about: it leaves when that tab is no longer the active one. */
  tabId?: string;
}
