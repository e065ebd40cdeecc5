// The editor's built-in texts.
import { EditorState } from '@codemirror/state';

export const EDITOR_PHRASES: Record<string, string> = {
  Find: '搜索内容',
  Replace: '替换为',
  next: '下一个',
  previous: '上一个',
  all: '全选匹配',
  'match case': '区分大小写',
  regexp: '正则表达式',
  'by word': '整词匹配',
  replace: '替换',
  'replace all': '全部替换',
  close: '关闭搜索面板',
  'current match': '当前匹配',
  'on line': '位于第',
  'replaced $ matches': '已替换 $ 处匹配',
  'replaced match on line $': '已替换第 $ 行的匹配',
  'Go to line': '跳转到行',
  go: '跳转',
};

export const editorPhrases = EditorState.phrases.of(EDITOR_PHRASES);
