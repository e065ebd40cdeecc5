// What the settings dialog keeps between openings: the configuration bounds (once a session),
// the installed fonts (once a dialog life) and the calls its sections make.
import { AppApi, formatCommandError } from '../commands';
import { pageSettings, type Settings } from '../settings.svelte';
import { dialogRegistry } from '../surface/stores.svelte';
import { tabs } from '../tabs/workspace';
import type { Bounds } from './fields';
import { SETTINGS_SECTIONS, type SettingsSection } from './sections';

export { SETTINGS_SECTIONS, type SettingsSection };

class SettingsDialogState {
  bounds = $state.raw<Bounds | null>(null);
  #boundsAsked = false;
  fonts = $state.raw<string[]>([]);
  fontsLoading = $state(false);
  fontsError = $state<string | null>(null);
  #fontsAsked = false;

  /** The bounds, asked once for the session; a failure leaves the fields without limits. */
  async loadBounds(): Promise<void> {
    if (this.#boundsAsked) return;
    this.#boundsAsked = true;
    try {
      this.bounds = (await AppApi.configBounds()) as Bounds;
    } catch {
      console.warn('[Kestrolane] 取不到配置区间，界面不显示上下限提示');
    }
  }

  /** The installed families, asked once per dialog life. */
  async loadFonts(): Promise<void> {
    if (this.#fontsAsked) return;
    this.#fontsAsked = true;
    this.fontsLoading = true;
    this.fontsError = null;
    try {
      const list = (await AppApi.listSystemFonts()) as unknown;
      const names = Array.isArray(list) ? list.map(String) : [];
      this.fonts = names;
      if (names.length === 0) this.fontsError = '没读到本机的系统字体，只能选下面那几个预设';
    } catch (e) {
      this.fontsError = '读取系统字体失败：' + formatCommandError(e);
    } finally {
      this.fontsLoading = false;
    }
  }

  /** A new dialog life: the fonts are read again next time. */
  reset(): void {
    this.#fontsAsked = false;
  }
}

export const settingsDialog = new SettingsDialogState();

export function openSettings(section: SettingsSection = 'mode'): void {
  const known = SETTINGS_SECTIONS.some((s) => s.id === section);
  dialogRegistry.openSettings(known ? section : 'mode');
}

export function closeSettings(): void {
  dialogRegistry.settings = { ...dialogRegistry.settings, open: false };
  settingsDialog.reset();
}

export const patch = (p: Partial<Settings>) => pageSettings.patch(p);

export function say(kind: 'info' | 'success' | 'warn' | 'error', text: string): void {
  tabs.notice = { kind, text };
}
