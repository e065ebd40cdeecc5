import { afterEach, describe, expect, it } from 'vitest';
import {
  assetUrl,
  resetUrlBases,
  setUrlBases,
  smpreviewImageUrl,
  tlPageUrl,
  tlResourceUrl,
} from './urls';

afterEach(() => resetUrlBases());

describe('urls', () => {
  it.each([
    [() => tlPageUrl('d0123456789abcdef', 3, 150, 17), 'tl://localhost/doc/d0123456789abcdef/page/3?zoom=150&v=17'],
    [() => tlResourceUrl('d0123456789abcdef', '/OEBPS/Text/ch 1.xhtml'), 'tl://localhost/doc/d0123456789abcdef/res/OEBPS/Text/ch%201.xhtml'],
    [() => tlResourceUrl('a/b', '//x/?#.png'), 'tl://localhost/doc/a%2Fb/res/x/%3F%23.png'],
    [() => smpreviewImageUrl(' https://e.test/a.png?x=1 '), 'smpreview://localhost/img/https%3A%2F%2Fe.test%2Fa.png%3Fx%3D1'],
    [() => assetUrl('/home/u/图片/a b.png'), 'asset://localhost/home/u/%E5%9B%BE%E7%89%87/a%20b.png'],
  ])('builds %#', (make, want) => {
    expect(make()).toBe(want);
  });

  it('uses the bases the back end reports, adding the closing slash', () => {
    setUrlBases({ tl: 'http://tl.localhost' });
    expect(tlPageUrl('d1', 1, 100, 0)).toBe('http://tl.localhost/doc/d1/page/1?zoom=100&v=0');
  });
});
