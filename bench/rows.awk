# The benchmarks' file: a header of 10 names and n-1 rows of numbers, dates and text (awk -v n=LINES -f).
BEGIN {
    print "id,name,city,state,zip,amount,date,code,note,flag"
    for (i = 1; i < n; i++)
        printf "%d,Name %d,City%d,S%d,%05d,%d.%02d,2013-11-%02d,C%x,note number %d,%s\n",
            i, i, i % 977, i % 50, i % 100000, i % 10000, i % 100, i % 28 + 1, i, i * 7, (i % 2 ? "Y" : "N")
}
