// Keeps the tool library non-empty before its first writer lands.
