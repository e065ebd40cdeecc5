// The workspace actions of text tabs: edit mode, highlights, excerpts, the dual pane, search
// and folding; registered beside the frame's actions.
import type { Action } from '../../lib/actions';
import { formatCommandError } from '../../lib/commands';
import { recall } from '../../lib/reader/view-memory';
import { effectiveDual } from '../../lib/tabs/display-flags';
import type { TabStore } from '../../lib/tabs/tab-store.svelte';
import type { EditorStates } from '../../editor/editor-states';
import { HIGHLIGHT_COLORS } from '../../editor/palette';
import { hostControls } from './host-controls';
import { readerMarksApi } from './marks-api';
import { addTextHighlight, clearTextHighlights, type MarksApi } from './text-marks.svelte';

export function createEditorActions(tabs: TabStore, editor: EditorStates, api: MarksApi = readerMarksApi): Record<string, Action> {
  const textTab = () => {
    const t = tabs.active;
    return t && !t.reader && !t.page ? t : null;
  };
  const highlight = (color: string) => async () => {
    const t = textTab();
    const range = editor.selectionRange();
    if (!t || !range) {
      tabs.notice = { kind: 'warn', text: '先选中一段文字，再点「高亮」' };
      return;
    }
    if (!t.path || t.container) {
      tabs.notice = { kind: 'warn', text: '这份文档没有可标记的文件路径' };
      return;
    }
    try {
      await addTextHighlight(api, {
        path: t.path, text: editor.loadedText(t.id) ?? '', range, color, lineOffset: editor.lineOffsetOf(t.id),
      });
    } catch (e) {
      tabs.notice = { kind: 'error', text: '高亮保存失败：' + formatCommandError(e) };
      return;
    }
    await hostControls.reloadMarks();
  };
  // Stepping to the next or previous match: with nothing to step to, the search bar opens on
  // the term and says so, instead of nothing happening.
  const stepOrSay = (dir: 1 | -1) => {
    if (editor.stepSearch(dir)) return;
    editor.openSearch();
    tabs.notice = { kind: 'info', text: '没有找到匹配：在搜索栏里输入或修改要找的内容' };
  };
  const actions: Record<string, Action> = {
    'edit.toggleMode': async () => {
      const t = textTab();
      if (t) await tabs.toggleEditing(t.id);
    },
    'text.highlight': highlight('yellow'),
    'text.clearHighlights': async () => {
      const t = textTab();
      if (!t?.path) return;
      let cleared = 0;
      try {
        cleared = await clearTextHighlights(api, t.path);
      } catch (e) {
        tabs.notice = { kind: 'error', text: '清除高亮失败：' + formatCommandError(e) };
        await hostControls.reloadMarks();
        return;
      }
      await hostControls.reloadMarks();
      tabs.notice = cleared
        ? { kind: 'success', text: `已取消全部高亮（${cleared} 处）` }
        : { kind: 'info', text: '这份文档没有高亮可取消' };
    },
    'text.excerpt': () => {
      const t = textTab();
      if (!t) return;
      hostControls.excerpt?.show({
        tab: t.id, path: t.container ? null : t.path, range: editor.selectionRange(), text: editor.loadedText(t.id) ?? '',
        lineOffset: editor.lineOffsetOf(t.id),
      });
    },
    'view.dual': () => {
      const t = textTab();
      if (!t) {
        tabs.notice = { kind: 'warn', text: '双屏只对文本标签有效' };
        return;
      }
      if (t.window) {
        tabs.notice = { kind: 'warn', text: '大文件分块浏览模式不支持双屏' };
        return;
      }
      t.dual = !effectiveDual(t, t.path ? recall(t.path) : {});
      tabs.notice = t.dual
        ? { kind: 'info', text: '已开启双屏：左右两栏连排读同一文件，一次看约两屏内容（只影响显示，不改文件）' }
        : { kind: 'info', text: '已关闭双屏' };
    },
    'find.open': () => editor.openSearch(),
    'find.next': () => stepOrSay(1),
    'find.prev': () => stepOrSay(-1),
    'view.fold': () => {
      if (!editor.foldAtCursor()) tabs.notice = { kind: 'info', text: '光标所在处没有可折叠的块' };
    },
    'view.unfold': () => {
      if (!editor.unfoldAtCursor()) tabs.notice = { kind: 'info', text: '光标所在处没有折起来的部分' };
    },
  };
  for (const c of HIGHLIGHT_COLORS) actions[`text.highlight.${c}`] = highlight(c);
  return actions;
}
