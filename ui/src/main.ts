import { mount } from 'svelte';
import Start from './pages/Start.svelte';

const target = document.getElementById('app');
if (target) mount(Start, { target });
