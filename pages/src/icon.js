// The pages' icon, as their images show it. The build puts the picture
// itself here, as a data: URL, so that showing it costs no request: the
// server sends every file with no-store, and an image of the file would be
// fetched again on each load besides the browser's own request for the tab's
// icon. Unbuilt (in the unit tests) it is the file's address.
export const ICON = '/icon.png';
