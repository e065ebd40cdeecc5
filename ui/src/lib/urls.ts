// Every tl, asset and smpreview URL is built here, from the bases the back end reports.

export interface UrlBases {
  tl: string;
  asset: string;
  smpreview: string;
}

const defaults: UrlBases = {
  tl: 'tl://localhost/',
  asset: 'asset://localhost/',
  smpreview: 'smpreview://localhost/',
};

let bases: UrlBases = { ...defaults };

export function setUrlBases(next: Partial<UrlBases>): void {
  bases = { ...bases, ...next };
  for (const k of Object.keys(bases) as (keyof UrlBases)[]) {
    if (!bases[k].endsWith('/')) bases[k] += '/';
  }
}

export function resetUrlBases(): void {
  bases = { ...defaults };
}

export function urlBases(): Readonly<UrlBases> {
  return bases;
}

function encodePath(path: string): string {
  return path.replace(/^\/+/, '').split('/').map(encodeURIComponent).join('/');
}

/** A page image of an opened document. */
export function tlPageUrl(docId: string, page: number, zoom: number, version: number): string {
  return `${bases.tl}doc/${encodeURIComponent(docId)}/page/${page}?zoom=${zoom}&v=${version}`;
}

/** A part (chapter, picture) of an opened document, by its path inside the document. */
export function tlResourceUrl(docId: string, partPath: string): string {
  return `${bases.tl}doc/${encodeURIComponent(docId)}/res/${encodePath(partPath)}`;
}

/** A remote image through the back end's proxy. */
export function smpreviewImageUrl(src: string): string {
  return `${bases.smpreview}img/${encodeURIComponent(src.trim())}`;
}

/** A local file under a folder the back end has opened to the asset protocol. */
export function assetUrl(localPath: string): string {
  return `${bases.asset}${encodePath(localPath)}`;
}
