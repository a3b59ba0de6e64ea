// Carries the device's current language over into the new configuration info.
#ifndef UPDATE_CUSTOM_LANGUAGE_H
#define UPDATE_CUSTOM_LANGUAGE_H

void UPDATE_AdaptLanguage(void);

#endif
