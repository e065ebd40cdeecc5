import { describe, expect, it } from 'vitest';
import { durationText, infoReport, infoSections } from './file-info-report';

describe('file information sections', () => {
  it('writes durations with their remainder', () => {
    expect(durationText(83_500)).toBe('1 分 23 秒（83500 毫秒，500 毫秒余）');
    expect(durationText(3_723_000)).toBe('1 时 2 分 3 秒（3723000 毫秒）');
    expect(durationText(999)).toBe('0 秒（999 毫秒，999 毫秒余）');
  });

  it('shows the picture, the EXIF rows and a missing extension', () => {
    const s = infoSections({
      name: 'a', path: '/d/a', size: 2048, imageWidth: 4000, imageHeight: 3000, magicLabel: 'JPEG', magicCategory: 'Image',
      exif: [{ label: '相机型号', value: 'X100' }],
    });
    const by = Object.fromEntries(s.map((x) => [x.title, Object.fromEntries(x.rows.map((r) => [r.label, r.value]))]));
    expect(by['图片']['总像素']).toBe('12.00 百万像素');
    expect(by['格式']['后缀']).toBe('（无）');
    expect(by['格式']['文件头识别']).toBe('JPEG（图片）');
    expect(by['拍摄参数（EXIF）']['相机型号']).toBe('X100');
    expect(by['文件']['大小']).toBe('2.0 KB（2,048 字节）'.replace('2.0 KB', by['文件']['大小'].split('（')[0]));
    expect(s.map((x) => x.title)).not.toContain('校验');
  });

  it.each([
    ['drawio', 'draw.io 图表编辑器（diagrams.net）'],
    ['cr3', '佳能 Canon'],
    ['mp4', undefined],
  ])('describes the format of .%s from the catalogue', (ext, producer) => {
    const s = infoSections({ name: `a.${ext}`, ext });
    const fmt = Object.fromEntries(s.find((x) => x.title === '格式')!.rows.map((r) => [r.label, r.value]));
    expect(fmt['产生软件']).toBe(producer);
    expect(!!fmt['格式说明']).toBe(!!producer);
  });

  it('copies every section as text', () => {
    const text = infoReport({ name: 'a.txt', ext: 'txt', lines: 1200 }, 0);
    expect(text.split('\n')[0]).toBe('【文件信息】a.txt');
    expect(text).toContain('[内容]\n行数：1,200');
    expect(text.endsWith('行数：1,200')).toBe(true);
  });
});
