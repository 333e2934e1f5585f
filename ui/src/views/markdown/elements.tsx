import { ImageOff } from 'lucide-react';
import type { ComponentProps, MouseEvent } from 'react';
import type { Components, ExtraProps } from 'react-markdown';
import { CodeBlock } from './CodeBlock';

type Props<Tag extends 'a' | 'img' | 'table'> = ComponentProps<Tag> & ExtraProps;

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// "//host" and "\\host" both leave the page's origin.
const OTHER_HOST = /^[\\/]{2}/;

function isOwnAddress(url: string): boolean {
  return !SCHEME.test(url) && !OTHER_HOST.test(url);
}

/**
 * Links stay plain anchors: the conversation sends clicks on web addresses to the default
 * browser. An address that was removed as unsafe leaves only the text, and a relative one
 * must not take the window itself away from the app (an in-page "#" jump may).
 */
function Link({ node: _node, href, children, ...rest }: Props<'a'>) {
  if (!href) return <span className="md-link-removed">{children}</span>;
  const stayInPage = (event: MouseEvent<HTMLAnchorElement>) => {
    if (isOwnAddress(href) && !href.startsWith('#')) event.preventDefault();
  };
  return (
    <a {...rest} href={href} onClick={stayInPage}>
      {children}
    </a>
  );
}

/** The window loads only its own images, so a web image becomes a link to it. */
function Image({ node: _node, src, alt, ...rest }: Props<'img'>) {
  const address = typeof src === 'string' ? src : '';
  if (address !== '' && isOwnAddress(address)) return <img {...rest} src={address} alt={alt} />;
  const label = alt || address;
  if (!label) return null;
  const sign = <ImageOff size={13} aria-hidden className="md-image-sign" />;
  if (address === '') {
    return (
      <span className="md-image-link">
        {sign}
        {label}
      </span>
    );
  }
  return (
    <a className="md-image-link" href={address}>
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
