import { ImageOff } from 'lucide-react';
import type { ComponentProps, MouseEvent, ReactNode } from 'react';
import type { Components, ExtraProps } from 'react-markdown';
import { canOpenUrl } from '../../account/openUrl';
import { CodeBlock } from './CodeBlock';

type Props<Tag extends 'a' | 'img' | 'table'> = ComponentProps<Tag> & ExtraProps;

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// "//host" and "\\host" both leave the page's origin.
const OTHER_HOST = /^[\\/]{2}/;

function isOwnAddress(url: string): boolean {
  return !SCHEME.test(url) && !OTHER_HOST.test(url);
}

/** The answer's root: footnotes are looked up only inside their own answer. */
const ANSWER_ROOT = '.answer-markdown';

function isFootnoteLink(node: ExtraProps['node']): boolean {
  const properties = node?.properties ?? {};
  return 'dataFootnoteRef' in properties || 'dataFootnoteBackref' in properties;
}

/** Brings a footnote (or its reference) into view without touching the page's address. */
function followFootnote(event: MouseEvent<HTMLAnchorElement>, href: string): void {
  event.preventDefault();
  const id = href.slice(1);
  const root = event.currentTarget.closest(ANSWER_ROOT);
  const target = [...(root?.querySelectorAll('[id]') ?? [])].find((el) => el.id === id);
  // At once: WebKit drops a smooth scroll half-way when the page changes meanwhile.
  target?.scrollIntoView({ block: 'nearest', behavior: 'instant' });
}

/** Web and mail addresses are left to the conversation, which opens them in the browser. */
function keepPageAddress(event: MouseEvent<HTMLAnchorElement>): void {
  event.preventDefault();
}

function PlainText({ children }: { children?: ReactNode }) {
  return <span className="md-link-text">{children}</span>;
}

/**
 * A link in an answer never changes the page's own address (the window's view hangs on
 * its "#" part): a footnote link scrolls within its answer, an address the browser can
 * open stays a link, and anything else (removed, relative, other fragments, another
 * host without a scheme, schemes nothing opens) is shown as its text.
 */
function Link({ node, href, children, ...rest }: Props<'a'>) {
  if (href?.startsWith('#') && isFootnoteLink(node)) {
    return (
      <a {...rest} href={href} onClick={(event) => followFootnote(event, href)}>
        {children}
      </a>
    );
  }
  if (!href || !canOpenUrl(href)) return <PlainText>{children}</PlainText>;
  return (
    <a {...rest} href={href} onClick={keepPageAddress}>
      {children}
    </a>
  );
}

/** The window loads only its own images, so a web image becomes a link to it (or its words). */
function Image({ node: _node, src, alt, ...rest }: Props<'img'>) {
  const address = typeof src === 'string' ? src : '';
  if (address !== '' && isOwnAddress(address)) return <img {...rest} src={address} alt={alt} />;
  const label = alt || address;
  if (!label) return null;
  const sign = <ImageOff size={13} aria-hidden className="md-image-sign" />;
  if (!canOpenUrl(address)) {
    return (
      <span className="md-image-link">
        {sign}
        {label}
      </span>
    );
  }
  return (
    <a className="md-image-link" href={address} onClick={keepPageAddress}>
      {sign}
      {label}
    </a>
  );
}

/** Wide tables scroll sideways inside their frame instead of widening the answer. */
function Table({ node: _node, ...rest }: Props<'table'>) {
  return (
    <div className="md-table-frame">
      <table {...rest} />
    </div>
  );
}

export const ANSWER_ELEMENTS: Components = { a: Link, img: Image, pre: CodeBlock, table: Table };
