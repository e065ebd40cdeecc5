// What the bench runs inside the program's page: the structure scanners, the chapter scanner and
// the tree panel, bundled on their own and loaded into the running page by bench.cjs.
import { mount, unmount, flushSync } from 'svelte';
import TreePanel from '../../ui/src/components/tree/TreePanel.svelte';
import { scanChapters } from '../../ui/src/lib/novel/chapters';
import { scanJson, scanXml } from '../../ui/src/lib/structure/index';

export { flushSync, mount, scanChapters, scanJson, scanXml, TreePanel, unmount };
