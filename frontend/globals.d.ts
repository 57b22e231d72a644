declare const __TAVO_TEST_BUILD__: boolean;
