import { mount } from 'svelte';
import './styles/theme.css';
import { suppressPageContextMenu } from './lib/shortcuts';
import { keepTooltipsOnTarget } from './lib/tooltip-target';
import { pageSettings } from './lib/settings.svelte';
import MainWindowRoot from './pages/MainWindowRoot.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('找不到 #app 挂载点');
// A remembered theme is applied before anything paints, so a dark start shows no white flash.
pageSettings.applyTheme(pageSettings.isDark, false, String(pageSettings.current.colorScheme));
suppressPageContextMenu();
keepTooltipsOnTarget();
mount(MainWindowRoot, { target });
