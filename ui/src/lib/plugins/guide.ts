// The guide to writing a syntax plug-in, shown in the settings and copied whole (it can be handed
// to an AI assistant as it is).
export const PLUGIN_GUIDE = `Kestrolane语法高亮插件规范：

一、插件是什么
一个插件就是一份 JSON 清单，只描述高亮规则和折叠规则；它不下载、不解压、不运行任何东西。

二、字段
1. id（必填）：小写字母、数字、"-" 和 "_"，不能有点，不能和别的语言重名；它也是文件名和显示的名字。
2. extensions（必填）：文件后缀的数组，小写、不带点；不能和内置语言或别的插件抢。
3. highlight（可选）：规则数组。每条规则二选一：
   - 单角色写法 {"role": "keyword", "pattern": "正则"}；
   - 多角色写法 {"pattern": "带命名捕获组的正则", "roles": {"组名": "角色"}}。
   同一条规则里 role 和 roles 不能同时写；分支的先后就是优先级。
4. fold（可选）：折叠规则，四种之一：
   - {"type": "indent"}：按缩进；
   - {"type": "bracket", "open": "{[", "close": "}]"}：按括号（开、闭两个字符集合）；
   - {"type": "pair", "start": "开始行的正则", "end": "结束行的正则"}；
   - {"type": "heading"}：按 Markdown 式的 # 标题层级。
5. structure（可选）："xml"、"json"、"yaml"，或一个声明式规则：
   - {"kind": "sections", "section": "段头行的正则", "entry": "条目行的正则"}；
   - {"kind": "braces", "pairs": ["{}", "[]"], "label": "正则", "skip": "正则"}；
   - {"kind": "indent", "entry": "条目行的正则"}。
   逐行匹配，第 1 组是名字，第 2 组是值。
6. version、description（可选）：显示在插件卡片上。

三、角色（共 18 种，颜色由主题决定）
comment string number keyword type variable constant function tag attribute meta heading key boolean error warn info debug

四、安装前的检查
- 正则不能有嵌套量词（比如 (a+)+），重复的分支不能互为前缀（比如 (a|ab)+），不能用反向引用；
- 清单最多 256 KB；
- 安装时会做体检：structure 的写法、危险的正则形状，再把每条正则在样例文本上限时试跑一遍，太慢的不收。

五、示例（TOML）
{
  "id": "toml",
  "version": "1.0.0",
  "description": "TOML 配置高亮",
  "extensions": ["toml"],
  "highlight": [
    {"role": "comment", "pattern": "#.*$"},
    {"role": "string", "pattern": "\\"(?:[^\\"\\\\\\\\]|\\\\\\\\.)*\\""}
  ],
  "fold": {"type": "indent"}
}

六、给 AI 的提示语
请按上面的 Kestrolane语法高亮插件规范，为「（在这里写语言名）」写一个插件清单，只输出这份 JSON，文件后缀用 json。
`;
