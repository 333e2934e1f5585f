import { LoaderCircle } from 'lucide-react';

/** The spinning circle of a button whose request is running. */
export function Spinner() {
  return <LoaderCircle className="signin-spinner" size={15} strokeWidth={2} aria-hidden="true" />;
}

/** The red-tinted box inside a form; announced as soon as it appears. */
export function ErrorBox({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <div className="signin-error" role="alert">
      {message}
    </div>
  );
}
