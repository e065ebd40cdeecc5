// Whether a tab's syntax highlighting may be changed, and why not.

export interface HighlightVerdict {
  allowed: boolean;
  reason: string | null;
}

export function highlightRule(tab: {
  tier: string;
  window: boolean;
  chars: number | null;
  largeFileMaxBytes: number;
}): HighlightVerdict {
  if (tab.chars === null) return { allowed: false, reason: '大文件只读分块浏览，不在编辑器里，不能改高亮' };
  if (tab.tier === 'large' && !tab.window) return { allowed: false, reason: '大文件模式已自动关闭语法高亮' };
  if (tab.chars > Math.floor(tab.largeFileMaxBytes / 2)) return { allowed: false, reason: '文件太大，改高亮要重新解析整份内容' };
  return { allowed: true, reason: null };
}
