import { describe, expect, it } from 'vitest';
import { refusalText } from './refusal';

describe('refusalText', () => {
  it.each([
    ['无法打开该文件: 文档类型声明含内部子集（实体声明），为防止界面卡死已拒绝显示', 404, '无法打开该文件: 文档类型声明含内部子集（实体声明），为防止界面卡死已拒绝显示'],
    ['  读取失败\n', 404, '读取失败'],
    ['', 404, 'HTTP 404'],
    [' \n', 500, 'HTTP 500'],
    ['中'.repeat(301), 404, '中'.repeat(300) + '…'],
  ])('%j (%i)', (body, status, want) => expect(refusalText(body, status)).toBe(want));
});
