// Which tab the window-link dialog is open for.
export class LinkDialogStore {
  open = $state(false);
  tabId = $state<string | null>(null);
  show(tabId: string): void {
    this.tabId = tabId;
    this.open = true;
  }
  close(): void {
    this.open = false;
  }
}
export const linkDialog = new LinkDialogStore();
