// The pop-out page: one tab handed over by the window that opened it.
import { mount } from 'svelte';
import './styles/theme.css';
import { suppressPageContextMenu } from './lib/shortcuts';
import { keepTooltipsOnTarget } from './lib/tooltip-target';
import { pageSettings } from './lib/settings.svelte';
import { tabs } from './lib/tabs/workspace';
import PopoutRoot from './pages/PopoutRoot.svelte';

suppressPageContextMenu();
keepTooltipsOnTarget();
const target = document.getElementById('popout-root');
if (!target) throw new Error('找不到 #popout-root 挂载点');
// A pop-out changes settings only in memory and never writes the list of open files.
tabs.detached = true;
pageSettings.detached = true;
pageSettings.applyTheme(pageSettings.isDark, false, String(pageSettings.current.colorScheme));
mount(PopoutRoot, { target });
