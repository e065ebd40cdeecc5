// The small page-wide stores behind the menu bar, the toolbar and the dialogs they open.
import { ImmersiveMode, immersive } from '../immersive.svelte';

/** Focused reading lives in one store, shared with the reader. */
export { ImmersiveMode as ImmersiveStore, immersive };

export type SideKind = 'reading' | 'clips';

/** Which side page the main window shows: none, the reading page or the excerpts. */
export class SidePage {
  current = $state<SideKind | null>(null);
  open(k: SideKind): void {
    this.current = k;
  }
  close(): void {
    this.current = null;
  }
  toggle(k: SideKind): void {
    this.current = this.current === k ? null : k;
  }
}

export type HelpSection = 'guide' | 'shortcuts' | 'faq' | 'credits';

/** The modal dialogs that menus and shortcuts open by name. */
export class DialogRegistry {
  settings = $state({ open: false, section: 'mode' });
  help = $state<{ open: boolean; section: HelpSection }>({ open: false, section: 'guide' });
  about = $state({ open: false });
  update = $state({ open: false });
  batch = $state({ open: false });
  encoding = $state({ open: false });

  openHelp(section: HelpSection = 'guide'): void {
    this.help = { open: true, section };
  }
  openAbout(): void {
    this.about = { open: true };
  }
  openSettings(section = 'mode'): void {
    this.settings = { open: true, section };
  }
  openUpdate(): void {
    this.update = { open: true };
  }
}

export interface WindowGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The corner mini-window: on, and the geometry to return to. */
export class MiniWindowStore {
  on = $state(false);
  pre: WindowGeometry | null = null;
}

/** Open flags of the panels the toolbar and the menus toggle. */
export class PanelFlags {
  fileList = $state(false);
  structure = $state(false);
  colourBar = $state(false);
  typography = $state(false);
}

export const sidePage = new SidePage();
export const dialogRegistry = new DialogRegistry();
export const miniWindow = new MiniWindowStore();
export const panels = new PanelFlags();
