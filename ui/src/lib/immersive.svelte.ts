// Focused reading: while it is on, the main window keeps only the document on screen (no
// tab strip, toolbars, banners, status bar or side panels). F11 toggles it; Escape leaves it.
export class ImmersiveMode {
  on = $state(false);

  toggle(): void {
    this.on = !this.on;
  }

  off(): void {
    this.on = false;
  }
}

export const immersive = new ImmersiveMode();
