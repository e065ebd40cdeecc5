// The syntax plug-ins of the page: the records the back end keeps, checked and tried here before
// their languages are registered; install, remove and enable with their reasons.
import type { Extension } from '@codemirror/state';
import { AppApi } from '../commands';
import { languages, type LanguageEntry, type LanguageRegistry } from '../languages';
import { pluginHighlighter, pairFoldAt } from '../../editor/plugin-highlight';
import { foldRangeAt, type FoldRule as PluginFoldRule } from './fold-rules';
import { checkPluginManifest, type PluginProvider } from './manifest';
import type { CompiledRule } from './rules';
import { runTrial, type ProbeWorkerFactory, defaultProbeFactory } from './trial';

export interface PluginInfo {
  id: string;
  enabled: boolean;
  version?: string;
  description?: string;
  extensions?: string[];
  manifest: string;
  sizeBytes?: number;
  error?: string | null;
}

export interface PluginApi {
  listPlugins(): Promise<unknown>;
  pluginDir(): Promise<unknown>;
  readPluginSource(path: string): Promise<unknown>;
  importPlugin(path: string): Promise<unknown>;
  removePlugin(id: string): Promise<unknown>;
  setPluginEnabled(id: string, enabled: boolean): Promise<unknown>;
}

/** The text of a failed command: its data's message, else its message, else "操作失败". */
export function failureText(e: unknown): string {
  const o = e as { data?: { message?: unknown }; message?: unknown } | null;
  if (o && typeof o === 'object') {
    if (o.data && typeof o.data.message === 'string' && o.data.message) return o.data.message;
    if (typeof o.message === 'string' && o.message) return o.message;
  }
  if (typeof e === 'string' && e) return e;
  return '操作失败';
}

const ruleSource = (r: CompiledRule) =>
  'role' in r ? { id: r.id, pattern: r.regex.source, role: r.role } : { id: r.id, pattern: r.regex.source, roles: r.roles };

/** The language entry the editor uses for a checked plug-in. */
export function languageOf(p: PluginProvider): LanguageEntry {
  const fold = p.fold;
  const pair = fold?.type === 'pair' ? { start: fold.start.source, end: fold.end.source } : null;
  const parts: { valid: boolean; extension: Extension }[] = [];
  if (p.highlight.length || pair) parts.push({ valid: true, extension: pluginHighlighter(p.highlight.map(ruleSource), pair) });
  return {
    id: p.id, label: p.label, extensions: p.extensions, highlight: parts,
    fold: fold
      ? { kind: 'rule', service: (state, lineStart) => (fold.type === 'pair' ? pairFoldAt(state, lineStart) : foldRangeAt(state.doc, fold as PluginFoldRule, lineStart)) }
      : null,
    structure: p.structure, origin: 'user', version: p.version, description: p.description,
  };
}

export class PluginStore {
  records = $state.raw<PluginInfo[]>([]);
  errors = $state.raw<Record<string, string>>({});
  ruleCounts = $state.raw<Record<string, number>>({});
  folder = $state('');
  version = $state(0);

  constructor(
    private readonly api: PluginApi = AppApi as unknown as PluginApi,
    private readonly registry: LanguageRegistry = languages,
    private readonly probe: ProbeWorkerFactory = defaultProbeFactory,
    private readonly log: (...a: unknown[]) => void = console.warn,
  ) {}

  get userProviders(): LanguageEntry[] {
    void this.version;
    return this.registry.plugins();
  }

  labelOf(id: string | null | undefined): string {
    return this.registry.languageLabel(id);
  }

  #taken(): { ids: Set<string>; extensions: Set<string> } {
    const ids = new Set<string>();
    const extensions = new Set<string>();
    for (const l of this.registry.all()) {
      ids.add(l.id);
      for (const e of l.extensions) extensions.add(e.toLowerCase());
    }
    return { ids, extensions };
  }

  async load(): Promise<void> {
    let list: PluginInfo[];
    let dir: string;
    try {
      list = ((await this.api.listPlugins()) as PluginInfo[]) ?? [];
      dir = String((await this.api.pluginDir()) ?? '');
    } catch (e) {
      this.log('[Kestrolane] 读取插件列表失败', e);
      return;
    }
    this.registry.clearPlugins();
    const taken = this.#taken();
    const errors: Record<string, string> = {};
    const counts: Record<string, number> = {};
    const usable: { rec: PluginInfo; p: PluginProvider; from: number; to: number }[] = [];
    const patterns: string[] = [];
    for (const rec of list) {
      if (rec.error) {
        errors[rec.id] = rec.error;
        continue;
      }
      if (!rec.enabled) continue;
      const { provider, errors: errs } = checkPluginManifest(rec.manifest ?? '', taken);
      if (!provider) {
        errors[rec.id] = errs.length ? errs.join('；') : '插件清单有问题';
        continue;
      }
      counts[rec.id] = provider.ruleCount;
      usable.push({ rec, p: provider, from: patterns.length, to: patterns.length + provider.patterns.length });
      patterns.push(...provider.patterns);
    }
    const trial = await runTrial(patterns, this.probe);
    for (const u of usable) {
      if (trial.failed) errors[u.rec.id] = `体检没能跑完（${trial.error || '未知原因'}）`;
      else if (trial.slowIndexes.some((i) => i >= u.from && i < u.to)) errors[u.rec.id] = '有规则太慢（可能是病态正则），体检没通过';
    }
    for (const u of usable) {
      if (errors[u.rec.id]) continue;
      const t = this.#taken();
      if (t.ids.has(u.p.id) || u.p.extensions.some((e) => t.extensions.has(e))) continue;
      this.registry.register(languageOf(u.p));
    }
    this.records = list;
    this.errors = errors;
    this.ruleCounts = counts;
    this.folder = dir;
    this.version++;
  }

  async install(path: string): Promise<string | null> {
    let text: string;
    try {
      text = String(await this.api.readPluginSource(path));
    } catch (e) {
      return failureText(e);
    }
    const { provider, errors } = checkPluginManifest(text, this.#taken());
    if (!provider) return '体检没通过：' + errors.join('；');
    const trial = await runTrial(provider.patterns, this.probe);
    if (trial.failed) return '体检没能跑完：' + (trial.error || '未知原因');
    if (trial.slow.length) return `体检没通过：有 ${trial.slow.length} 条规则太慢（可能是病态正则）`;
    try {
      await this.api.importPlugin(path);
    } catch (e) {
      return failureText(e);
    }
    await this.load();
    return null;
  }

  async remove(id: string): Promise<string | null> {
    try {
      await this.api.removePlugin(id);
    } catch (e) {
      return failureText(e);
    }
    await this.load();
    return null;
  }

  async setEnabled(id: string, enabled: boolean): Promise<string | null> {
    try {
      await this.api.setPluginEnabled(id, enabled);
    } catch (e) {
      return failureText(e);
    }
    await this.load();
    return null;
  }
}

export const pluginStore = new PluginStore();
