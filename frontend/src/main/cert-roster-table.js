// The roster table of the create screen's certificate form: a list of people
// read from a file, a paste, dropped files or a photographed paper roster,
// each line checked, switched on or off and matched with its photo.
//
// mountRosterTable(container, { invoke, t, onChange }) -> roster
//   invoke(cmd, args): the command bridge; t(text, ...values): translation;
//   onChange(roster): called after every change of lines, switches,
//   selection, photos or the photo slot.
//
// The roster object:
//   active()                 whether roster mode is on (a roster is loaded)
//   lines()                  the normalised lines {recipient, course, grade,
//                            date, number, photo, note}, in table order
//   issueIndexes()           indexes of the lines to issue (switched on, no error)
//   selected()               {index, line, photo} of the line picked for the
//                            preview, or null
//   photoSlot() / setPhotoSlot(on)
//                            the certificate's photo box switch (kept in
//                            local storage)
//   refreshIssued({title, issueDate})
//                            looks up the issued markers 300 ms after the
//                            last call
//   handleDropped(paths)     -> Promise; paths dropped on the window: table
//                            files become the roster, pictures and folders
//                            of pictures add photos
//   handlePaste(text, boxText)
//                            -> true when the paste into the recipients box
//                            became the roster (the caller then drops its own
//                            paste), false to let the box take it
//   summary()                the summary text in the current language
//   summaryCopy()            the same as [pattern, ...values] for setCopy
//   photos(indexes = issueIndexes())
//                            the photo data URLs (or null) of those lines,
//                            in that order, for create_photos_save
//   loadFile(file)           -> Promise; a File or {name, bytes} as the roster
//   clear()                  leaves roster mode
//   marks()                  -> Promise<{logo, stamp}> (data URLs or null)
//   saveMark(kind, file)     -> Promise<{logo, stamp}>; shrinks then saves
//   clearMark(kind)          -> Promise<{logo, stamp}>
//   fontCss()                -> Promise<text> the certificate fonts' style sheet
//   phrases({template, title, issuer, lang})
//                            -> Promise<text[]> suggested body sentences
//   destroy()
const NOT_YET = 'not yet';

export const PHOTO_SLOT_KEY = 'zulto-raven-cert-photo-slot';

export function mountRosterTable(container, { invoke, t, onChange } = {}) {
  const fail = () => {
    throw new Error(NOT_YET);
  };
  return {
    active: () => false,
    lines: () => [],
    issueIndexes: () => [],
    selected: () => null,
    photoSlot: fail,
    setPhotoSlot: fail,
    refreshIssued: fail,
    handleDropped: async () => fail(),
    handlePaste: () => false,
    summary: () => '',
    summaryCopy: () => [''],
    photos: () => [],
    loadFile: async () => fail(),
    clear: fail,
    marks: async () => fail(),
    saveMark: async () => fail(),
    clearMark: async () => fail(),
    fontCss: async () => fail(),
    phrases: async () => fail(),
    destroy: () => {},
  };
}
