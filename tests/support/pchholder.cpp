// Holds the precompiled headers the test programs share.
int main()
{
    return 0;
}
