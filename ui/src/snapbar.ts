// The snap bar page: one translucent bar inside the transparent window, on the side the back end
// docked it to. Files dropped on it open in the main window; pressing it starts moving the
// window; when the moving stops the back end docks it to the nearest edge again.
import { invoke, listen } from './lib/bridge';
import { AppApi } from './lib/commands';
import { MoveSettler } from './lib/snap-settle';

type Edge = 'left' | 'right' | 'top';
const EDGES: readonly string[] = ['left', 'right', 'top'];

const style = document.createElement('style');
style.nonce = document.querySelector('style')?.nonce ?? '';
style.textContent = `
#snapbar-root button { position: absolute; display: flex; align-items: center; justify-content: center;
  box-sizing: border-box; margin: 0; padding: 0; overflow: hidden;
  font: 600 12px system-ui, sans-serif; letter-spacing: 0.04em; color: rgba(255,255,255,0.9);
  background: rgba(22,26,34,0.52); border: 1px solid rgba(255,255,255,0.16); cursor: grab;
  user-select: none; transition: inset 0.12s, background-color 0.14s; }
#snapbar-root button:hover, #snapbar-root button.moving { background: rgba(22,26,34,0.7); }
#snapbar-root button.moving { cursor: grabbing; }
#snapbar-root button[data-edge='left'] { inset: 20px 20px 20px 0; border-left-color: transparent; border-radius: 0 8px 8px 0; }
#snapbar-root button[data-edge='right'] { inset: 20px 0 20px 20px; border-right-color: transparent; border-radius: 8px 0 0 8px; }
#snapbar-root button:not([data-edge='top']) span { writing-mode: vertical-rl; }
#snapbar-root button[data-edge='top'] { inset: 0 20px 20px 20px; border-top-color: transparent; border-radius: 0 0 8px 8px; }
#snapbar-root button.over { inset: 0; background: rgba(52,118,226,0.72); color: #fff; border-color: rgba(255,255,255,0.5); }
`;
document.head.append(style);

const bar = document.createElement('button');
bar.type = 'button';
const name = document.createElement('span');
name.textContent = 'Kestrolane';
bar.append(name);
bar.setAttribute('aria-label', 'Kestrolane 吸附条：把文件拖到这里打开，按住可以拖到屏幕边上');
bar.dataset.edge = 'left';
document.getElementById('snapbar-root')?.append(bar);

function applyEdge(edge: unknown): void {
  if (typeof edge === 'string' && EDGES.includes(edge)) bar.dataset.edge = edge as Edge;
}

bar.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return;
  e.preventDefault();
  invoke('plugin:window|start_dragging').catch(() => undefined);
});
bar.addEventListener('contextmenu', (e) => e.preventDefault());

void AppApi.snapBarEdge().then(applyEdge, () => undefined);
void AppApi.snapBarReady().catch(() => undefined);
void listen('drag-enter', () => bar.classList.add('over'));
void listen('drag-over', () => bar.classList.add('over'));
void listen('drag-leave', () => bar.classList.remove('over'));
void listen<{ paths?: string[] }>('drag-drop', (m) => {
  bar.classList.remove('over');
  const paths = m.payload?.paths ?? [];
  if (paths.length > 0) AppApi.snapBarOpenFiles(paths).catch(() => undefined);
});
void listen<{ edge?: string }>('sm://snap-bar-moved', (m) => applyEdge(m.payload?.edge));

const settler = new MoveSettler(
  () => void AppApi.snapBarSettle().then(applyEdge, () => undefined),
  (moving) => bar.classList.toggle('moving', moving),
);
void listen('moved', () => settler.move());
