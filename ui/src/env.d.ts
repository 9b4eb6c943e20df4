// Build settings the pages are compiled with.
declare const __QUILLORA_API_HOST__: string;
