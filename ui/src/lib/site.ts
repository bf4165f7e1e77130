// The maker's web site as the interface names it and checks links against. The native side has
// its own copy of the origin; the page only needs it to accept shared-deck links and to name the
// site in messages.
export const SITE_ORIGIN = 'https://fernwick.app';
export const SITE_NAME = 'fernwick.app';

// The interface's release, as error reports and the update texts carry it.
export const RELEASE = '0.6.27';
