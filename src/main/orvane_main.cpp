// Placeholder until the process entry lands.
int main() { return 0; }
