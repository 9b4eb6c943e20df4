// Build settings the pages are compiled with.
declare const __QUILLORA_API_HOST__: string;
declare const __QUILLORA_SUPPORT_EMAIL__: string;
declare const __QUILLORA_CLOUD_HOST__: string;
