// The sections of the settings dialog, in the order its side list shows them.
export const SETTINGS_SECTIONS = [
  { id: 'mode', label: '模式' },
  { id: 'appearance', label: '外观' },
  { id: 'editing', label: '编辑' },
  { id: 'general', label: '常规' },
  { id: 'largefile', label: '大文件' },
  { id: 'batch', label: '批量操作' },
  { id: 'plugins', label: '语法插件' },
  { id: 'assoc', label: '文件关联' },
  { id: 'data', label: '数据' },
] as const;

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]['id'];
