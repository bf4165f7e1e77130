// The program's windows as the X server sees them, which WebDriver does not reach: xdotool focuses
// the main window as a window manager would, and finds a file dialog (the toolkit's own window,
// outside the page) by its title and types the path as a learner would.
import { windows_titled, xdotool } from './screen';
import { poll } from './webdriver';

/** Gives the input focus to the shown window titled `title`, as a desktop's window manager does
 * with a window it shows; the test's X server has no window manager, so without this the first
 * click only focuses the window. */
export async function focus_window(title: string): Promise<void> {
  const [window] = await poll(`the window "${title}"`, async () => {
    const found = await windows_titled(title);
    return found.length > 0 ? found : null;
  });
  await xdotool('windowfocus', '--sync', window);
}

/** Waits for the file dialog titled `title` and answers it with `path`: in a dialog that opens a
 * file, Ctrl+L opens the field for a location; in one that saves, the name field has the focus and
 * takes a whole path. Either way the field's text is replaced by the path, and Enter accepts.
 * Keys that arrive while the dialog is still being built are lost, so the answer is typed again
 * until the dialog has gone. */
export async function answer_file_dialog(title: string, path: string): Promise<void> {
  const [window] = await poll(`the file dialog "${title}"`, async () => {
    const found = await windows_titled(title);
    return found.length > 0 ? found : null;
  });
  const closed = async () => (await windows_titled(title)).length === 0;
  await poll(`the file dialog "${title}" to take ${path}`, async () => {
    if (await closed()) return true;
    try {
      await xdotool('windowfocus', '--sync', window);
      await xdotool('key', '--clearmodifiers', 'ctrl+l', 'ctrl+a');
      await xdotool('type', '--delay', '5', path);
      await xdotool('key', 'Return');
      return await poll('the dialog to close', closed, { ms: 1_500 });
    } catch {
      return false;
    }
  });
}
